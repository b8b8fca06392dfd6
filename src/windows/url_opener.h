#pragma once

#include <QString>

namespace vantor {

// Opens a web address with the desktop's default handler. Only http and https addresses are
// opened: an address that comes from the service must not start anything else on this machine.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address was refused or could not be opened.
    virtual bool open(const QString& address) = 0;
};

// The desktop's handler (QDesktopServices), after the http/https check.
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QString& address) override;
};

// Whether an address may be opened: an http or https URL with a host.
bool isWebAddress(const QString& address);

} // namespace vantor
