/*
 * Gives the numeric codes in adapter, ARP and route rows their display names. The codes count from
 * 1 and serve as positions in constant arrays, through one shared lookup that checks the range.
 * Codes outside a table give empty text instead of an error, so the line formats print a blank
 * field for them. Operational status is the exception: it has no table, and only the value 0 has a
 * name.
 */
#include "netconf/name_tables.h"

#include <array>

namespace vantor {

namespace {

// N is taken from the array, so the range check follows each table's declared length by itself.
template <std::size_t N>
QString pick(const std::array<const char16_t*, N>& names, std::uint32_t oneBased) {
    // Zero has to be caught as well, since 0 - 1 would wrap around to a huge index.
    if (oneBased < 1 || oneBased > N)
        return {};
    // Code 3 in arpTypes reads names[2] and gives "Dynamic".
    return QString::fromUtf16(names[oneBased - 1]);
}

// In this and the following tables the position is the code, so entries must not be sorted or
// removed. With the length declared, a forgotten entry still compiles: the names after it move
// down by one code and the last slot becomes a null pointer.
constexpr std::array<const char16_t*, 4> arpTypes{u"Other", u"Invalid", u"Dynamic", u"Static"};
constexpr std::array<const char16_t*, 4> routeTypes{u"other", u"invalid", u"local", u"remote"};
// Code 13 gives "OSPF" and 17 gives "STATIC". "AUTO_STAT" is longer than the 7 characters
// routeLine reserves and is printed in full, which moves the rest of that line to the right.
constexpr std::array<const char16_t*, 18> routeProtocols{
    u"OTHER", u"LOCAL", u"NETMGMT", u"ICMP", u"EGP", u"GGP",   u"HELO",      u"RIP",    u"IS_IS",
    u"ES_IS", u"CISCO", u"BBN",     u"OSPF", u"BGP", u"BOOTP", u"AUTO_STAT", u"STATIC", u"NOT_DOD"};

// IANA interface types 1 to 145 (IANAifType-MIB), shortened where a short name is common.
constexpr std::array<const char16_t*, 145> interfaceTypes{
    u"Other",
    u"Regular1822",
    u"Hdh1822",
    u"DdnX25",
    u"Rfc877x25",
    u"Ethernet",
    u"Iso88023Csmacd",
    u"Iso88024TokenBus",
    u"Iso88025TokenRing",
    u"Iso88026Man",
    u"StarLan",
    u"Proteon10Mbit",
    u"Proteon80Mbit",
    u"Hyperchannel",
    u"Fddi",
    u"Lapb",
    u"Sdlc",
    u"Ds1",
    u"E1",
    u"BasicISDN",
    u"PrimaryISDN",
    u"PropPointToPointSerial",
    u"PPP",
    u"Loopback",
    u"Eon",
    u"Ethernet3Mbit",
    u"Nsip",
    u"Slip",
    u"Ultra",
    u"Ds3",
    u"Sip",
    u"FrameRelay",
    u"Rs232",
    u"Para",
    u"Arcnet",
    u"ArcnetPlus",
    u"Atm",
    u"Miox25",
    u"Sonet",
    u"X25ple",
    u"Iso88022llc",
    u"LocalTalk",
    u"SmdsDxi",
    u"FrameRelayService",
    u"V35",
    u"Hssi",
    u"Hippi",
    u"Modem",
    u"Aal5",
    u"SonetPath",
    u"SonetVT",
    u"SmdsIcip",
    u"PropVirtual",
    u"PropMultiplexor",
    u"Ieee80212",
    u"FibreChannel",
    u"HippiInterface",
    u"FrameRelayInterconnect",
    u"Aflane8023",
    u"Aflane8025",
    u"CctEmul",
    u"FastEther",
    u"Isdn",
    u"V11",
    u"V36",
    u"G703at64k",
    u"G703at2mb",
    u"Qllc",
    u"FastEtherFX",
    u"Channel",
    u"IEEE80211",
    u"Ibm370parChan",
    u"Escon",
    u"Dlsw",
    u"Isdns",
    u"Isdnu",
    u"Lapd",
    u"IpSwitch",
    u"Rsrb",
    u"AtmLogical",
    u"Ds0",
    u"Ds0Bundle",
    u"Bsc",
    u"Async",
    u"Cnr",
    u"Iso88025Dtr",
    u"Eplrs",
    u"Arap",
    u"PropCnls",
    u"HostPad",
    u"TermPad",
    u"FrameRelayMPI",
    u"X213",
    u"Adsl",
    u"Radsl",
    u"Sdsl",
    u"Vdsl",
    u"Iso88025CRFPInt",
    u"Myrinet",
    u"VoiceEM",
    u"VoiceFXO",
    u"VoiceFXS",
    u"VoiceEncap",
    u"VoiceOverIp",
    u"AtmDxi",
    u"AtmFuni",
    u"AtmIma",
    u"PppMultilinkBundle",
    u"IpOverCdlc",
    u"IpOverClaw",
    u"StackToStack",
    u"VirtualIpAddress",
    u"Mpc",
    u"IpOverAtm",
    u"Iso88025Fiber",
    u"Tdlc",
    u"GigabitEthernet",
    u"Hdlc",
    u"Lapf",
    u"V37",
    u"X25mlp",
    u"X25huntGroup",
    u"TranspHdlc",
    u"Interleave",
    u"Fast",
    u"Ip",
    u"DocsCableMaclayer",
    u"DocsCableDownstream",
    u"DocsCableUpstream",
    u"A12MppSwitch",
    u"Tunnel",
    u"Coffee",
    u"Ces",
    u"AtmSubInterface",
    u"L2vlan",
    u"L3ipvlan",
    u"L3ipxvlan",
    u"DigitalPowerline",
    u"MediaMailOverIp",
    u"Dtm",
    u"Dcn",
    u"IpForward",
    u"Msdsl",
    u"IEEE1394",
    u"If-gsn",
};

} // namespace

// Codes 1 to 4 have names; 0 or 5 gives empty text, which arpLine pads to ten spaces.
QString arpTypeName(std::uint32_t type) {
    return pick(arpTypes, type);
}
// Names codes 1 to 4, so 4 gives "remote". removeRoutes uses the same upper limit when it resets
// larger types to 0.
QString routeTypeName(std::uint32_t type) {
    return pick(routeTypes, type);
}
// Names codes 1 to 18, the same upper limit that removeRoutes applies to protocols.
QString routeProtocolName(std::uint32_t protocol) {
    return pick(routeProtocols, protocol);
}
// Code 6 gives "Ethernet" and 23 gives "PPP"; 0 and anything above 145 give empty text.
QString interfaceTypeName(std::uint32_t type) {
    return pick(interfaceTypes, type);
}

// For any other status the last field of the adapter's detail line is 30 spaces, so the line keeps
// its number of pieces.
QString operationalStatusName(int status) {
    return status == 0 ? QStringLiteral("IF_OPER_STATUS_NONE") : QString();
}

} // namespace vantor
