#pragma once

#include "endpoints.h"
#include "listeners.h"
#include "request_log.h"
#include "runtime_state.h"

namespace vantor::refserver {

// What every protocol listener does with a request: log it, apply a test fault that matches it,
// else answer it through the endpoints (404 for an unknown path, 500 when answering failed).
Listeners::Handler protocolHandler(Endpoints& endpoints, RuntimeState& state, RequestLog& log);

} // namespace vantor::refserver
