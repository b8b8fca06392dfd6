#pragma once

namespace vantor::netd {

// The interface index of the adapter that carries the machine's own IPv4 default route (the
// route of prefix 0 in the main table with the lowest metric whose interface is no TUN device),
// or 0 when there is none. The one adapter whose DNS servers a caller may replace for the time
// of its connection: the local network adapter the settings window's DNS choice is for.
int defaultRouteLink();

// Whether the interface of that index is a TUN or TAP device (anyone's, not only ours).
bool isTunDevice(int interfaceIndex);

} // namespace vantor::netd
