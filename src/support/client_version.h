#pragma once

#include <QString>

namespace vantor {

// This client's version, "6.0": the project version of the top-level CMakeLists.txt, so the
// captions, the about box and the version check can never disagree.
QString clientVersion();

// The one release the service can announce as newer than this client.
QString updateVersion();

} // namespace vantor
