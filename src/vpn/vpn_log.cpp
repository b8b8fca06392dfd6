#include "vpn/vpn_log.h"

Q_LOGGING_CATEGORY(lcVpn, "vantor.vpn")
