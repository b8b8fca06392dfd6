#pragma once

#include <QString>

namespace vantor {

// The two nodes every request after the network check goes to, as "host" or "host:port" texts
// written into URLs as they stand.
struct ServiceNodes {
    QString main;
    QString fallback;
};

} // namespace vantor
