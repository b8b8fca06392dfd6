#include "app/about_box.h"

#include "support/client_version.h"
#include "support/language.h"
#include "windows/message_box.h"

namespace vantor {

void showAboutBox(QWidget* owner, MessageBoxes& boxes, const Language& language) {
    boxes.show(owner, MessageBoxes::Icon::None, MessageBoxes::Buttons::Ok,
               language.pick(QStringLiteral("About"), QStringLiteral("关于")),
               language.pick(QStringLiteral("ZO Videzav Ererir v") + clientVersion(),
                             QStringLiteral("Vantor v") + clientVersion()));
}

} // namespace vantor
