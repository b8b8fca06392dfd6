#include "app/about_box.h"

#include "windows/message_box.h"
#include "support/language.h"

namespace vantor {

void showAboutBox(QWidget* owner, MessageBoxes& boxes, const Language& language) {
    boxes.show(
        owner, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok,
        language.pick(QStringLiteral("About"), QStringLiteral("关于")),
        language.pick(QStringLiteral("ZO Videzav Ererir v6.0"), QStringLiteral("Vantor v6.0")));
}

} // namespace vantor
