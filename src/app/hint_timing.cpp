#include "app/hint_timing.h"

#include <QApplication>
#include <QProxyStyle>

namespace vantor {

namespace {

class HintTimingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void applyHintTiming() {
    QStyle* current = QApplication::style();
    if (dynamic_cast<HintTimingStyle*>(current))
        return;
    // The same kind of style as before; the application owns the new one.
    QApplication::setStyle(new HintTimingStyle(current->name()));
}

} // namespace vantor
