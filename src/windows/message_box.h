#pragma once

#include <QString>

class QWidget;

namespace vantor {

// Every message box of the program goes through this one seam, so tests can answer and record
// them. The caption is passed in full by the caller (usually the application title).
class MessageBoxes {
public:
    enum class Icon { None, Information, Warning, Question, Error };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No };

    virtual ~MessageBoxes() = default;

    // Shows a modal box owned by parent (may be null) and returns the button the user chose.
    // Closing a Yes/No box without choosing counts as No.
    virtual Answer show(QWidget* parent, Icon icon, Buttons buttons, const QString& caption,
                        const QString& text) = 0;
};

// The real boxes: QMessageBox, modal, run in a nested event loop.
class QtMessageBoxes : public MessageBoxes {
public:
    Answer show(QWidget* parent, Icon icon, Buttons buttons, const QString& caption,
                const QString& text) override;
};

} // namespace vantor
