#pragma once

#include <QLoggingCategory>
#include <exception>

namespace vantor {

// A handler run from a signal: nothing it raises goes back into the event loop; a failure is
// logged under `category` with the handler's name.
template <typename Handler>
auto guarded(const QLoggingCategory& (*category)(), const char* name, Handler handler) {
    return [category, name, handler = std::move(handler)] {
        try {
            handler();
        } catch (const std::exception& error) {
            qCWarning(category) << name << "failed:" << error.what();
        } catch (...) {
            qCWarning(category) << name << "failed";
        }
    };
}

} // namespace vantor
