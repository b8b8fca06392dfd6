#pragma once

#include <QString>
#include <functional>

namespace vantor {

// How the catalogue's handlers tell the user something: a modal box captioned with the
// application title, plain or with the information icon. The application shows it through its
// message-box seam.
enum class NoticeKind { Plain, Information };
using Notify = std::function<void(NoticeKind kind, const QString& text)>;

} // namespace vantor
