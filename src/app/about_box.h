#pragma once

class QWidget;

namespace vantor {

class Language;
class MessageBoxes;

// `N1Click`: the About box, owned by the main window, OK only, no icon.
void showAboutBox(QWidget* owner, MessageBoxes& boxes, const Language& language);

} // namespace vantor
