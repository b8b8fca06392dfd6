#pragma once

// Small helpers for windows laid out at fixed design places (client pixels), as the windows of
// this program are.

#include <QFont>
#include <QLabel>
#include <QString>
#include <algorithm>

namespace vantor {

template <typename W> W* placed(W* widget, const char* name, int x, int y, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

// A label that takes the size of its text, at (x, y). Call adjustSize() again after a new text.
inline QLabel* autoSizeLabel(QWidget* parent, const char* name, int x, int y, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

// A label of a fixed width and the height of one line of its font.
inline QLabel* fixedWidthLabel(QWidget* parent, const char* name, int x, int y, int width,
                               const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, width, label->fontMetrics().height());
    return label;
}

// Sets the text of a right-aligned label that keeps its right edge: it grows to the left when
// the text needs more room than its design width, as a right-to-left label of the design does.
inline void setRightAnchoredText(QLabel* label, const QString& text, int designWidth) {
    const int right = label->x() + label->width();
    label->setText(text);
    const int width = std::max(designWidth, label->sizeHint().width());
    label->setGeometry(right - width, label->y(), width, label->height());
}

// Sets a label's text and lets an auto-sized label follow it.
inline void setAutoSizedText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

// A bold font of the given pixel size; the family stays the window's.
inline QFont boldFont(int pixels) {
    QFont font;
    font.setBold(true);
    font.setPixelSize(pixels);
    return font;
}

// The window font of the design, "宋体" at 12 pixels, with the usual stand-ins where it is
// missing.
inline QFont designFont() {
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}

} // namespace vantor
