#pragma once

#include "netconf/ip_helper_text.h"

#include <QList>
#include <QString>
#include <optional>

namespace vantor {

class NetconfJournal;

// One planned route: three dotted-quad texts. An empty destination means the entry is vacant.
struct Tmyrouter {
    QString destionation;
    QString mask;
    QString gateway; // without spaces
    friend bool operator==(const Tmyrouter&, const Tmyrouter&) = default;
};
using Tmyrouters = QList<Tmyrouter>;

// The routes kept outside the tunnel: the planned list `routerlist`, its preparation for the
// routing mode, and adding and removing the planned routes in the system's route table. Before a
// route is created it is recorded in the journal (when there is one), so a run that dies does not
// leave it behind.
class BypassRoutes {
public:
    static constexpr int RouterListSize = 2000;
    // The interface index used when no ARP entry holds the gateway.
    static constexpr std::uint32_t UnknownInterface = 65540;

    BypassRoutes(IpHelperText& text, NetconfJournal* journal = nullptr);

    Tmyrouters routerlist;

    // Gives routerlist room for its 2000 entries.
    void reserveRoutes();

    // The change handler of the routing-mode list: index 0 is the global mode. False when the
    // routes could not be prepared.
    bool routetypeChange(int modeIndex, const QString& bypassAddress);
    // Every entry vacant, then entry 0 := bypass address / 255.255.255.255 / local gateway (left
    // vacant when the bypass address is empty). False, with every entry vacant, when the route
    // table cannot be read.
    bool prepareGlobalRoutes(const QString& bypassAddress);

    // The next hop of the first line of the route list, without spaces ("" for "no entries.");
    // std::nullopt when the route table cannot be read.
    std::optional<QString> localGateway();

    // Creates every planned route on the interface whose ARP entry holds entry 0's gateway.
    // Failures are not examined.
    void addRoutes();
    // Deletes every route whose destination is a planned destination, whatever its gateway.
    void removeRoutes();

    // The interface index of the ARP line whose address is `gateway` (UnknownInterface when none).
    std::uint32_t interfaceForGateway(const QString& gateway);

private:
    IpHelperText& m_text;
    NetconfJournal* m_journal;
};

// The routes-applied rule of the connection: add once until removed, remove once until added.
void applyRoutesOnce(BypassRoutes& routes, bool& routesApplied);
void removeAppliedRoutes(BypassRoutes& routes, bool& routesApplied);

} // namespace vantor
