#pragma once

// The place a control was designed at, kept with the control the first time a window re-places
// it for a caption, so that every later language starts again from the design and a window that
// switches back to its design language looks exactly as designed.

#include <QRect>
#include <QVariant>
#include <QWidget>

class QPushButton;

namespace vantor {

inline QRect designGeometry(QWidget* control) {
    static constexpr char property[] = "vantorDesignGeometry";
    QVariant kept = control->property(property);
    if (!kept.isValid()) {
        kept = control->geometry();
        control->setProperty(property, kept);
    }
    return kept.toRect();
}

// The width a push button needs to show its caption in its own font: the caption plus what
// the style keeps around the contents (frame, default-button indicator).
int pushButtonWidthFor(const QPushButton* button);

} // namespace vantor
