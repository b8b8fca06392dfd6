#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace vantor {

// The fill of a line-tree row by its delay text.
enum class DelayBand {
    Unmeasured, // "NA": no fill, the tree's own background
    Failed,     // a probe failure text: grey
    UpTo200,    // 0 to 200 ms (and any other text that is not a number)
    UpTo250,    // 201 to 250 ms
    UpTo300,    // 251 to 300 ms
    Above300,   // 301 ms and more
};

DelayBand delayBand(const QString& delay, const QStringList& failureTexts);

// The fill colour of a band; invalid (no fill) for Unmeasured.
QColor delayBandColor(DelayBand band);
inline QColor delayBandColor(const QString& delay, const QStringList& failureTexts) {
    return delayBandColor(delayBand(delay, failureTexts));
}

// The focused row: this fill, bold blue text. It is drawn over the band fill.
inline QColor focusedRowColor() {
    return QColor(100, 200, 255);
}

} // namespace vantor
