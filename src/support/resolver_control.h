#pragma once

#include <QString>
#include <QStringList>

namespace vantor {

// Port: tells the system's resolver about an interface's DNS servers at once, where the system has
// a resolver service that can be told (otherwise only the stored adapter settings change).
class ResolverControl {
public:
    virtual ~ResolverControl() = default;

    // Whether a resolver service runs that can be told.
    virtual bool available() const = 0;
    // Whether revert may be tried without asking available() first: an implementation that
    // knows by itself whether it has anything to give back, and never waits to find out.
    virtual bool canRevert() const { return available(); }
    // Makes `servers` (IP address texts, at least one) the DNS servers of the interface.
    virtual bool setServers(const QString& interfaceName, const QStringList& servers) = 0;
    // Gives the interface back the servers the system configured for it.
    virtual bool revert(const QString& interfaceName) = 0;
    // The run ends cleanly: servers set for adapters stay after it (where whoever made the change
    // would otherwise undo it when this process goes).
    virtual void keepChanges() {}
};

} // namespace vantor
