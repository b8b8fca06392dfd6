#pragma once

namespace vantor {

// Waits the given number of milliseconds while the event loop keeps running, so windows paint and
// timers and clicks are handled meanwhile. Returns false when it ended early because the
// application is quitting (or there is no application), true after the full wait.
bool pumpedWait(int milliseconds);

} // namespace vantor
