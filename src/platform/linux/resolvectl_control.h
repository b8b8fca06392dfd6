#pragma once

#include "support/resolver_control.h"

namespace vantor {

// systemd-resolved, told through `resolvectl dns` and `resolvectl revert` (an argument list,
// never a shell). Unavailable where resolved does not run.
class ResolvectlControl : public ResolverControl {
public:
    bool available() const override;
    bool setServers(const QString& interfaceName, const QStringList& servers) override;
    bool revert(const QString& interfaceName) override;

private:
    bool run(const QStringList& arguments);
};

} // namespace vantor
