#include "windows/design_geometry.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace vantor {

int pushButtonWidthFor(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->autoDefault() || button->isDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const int around = button->width() - contents.width();
    return button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() + around;
}

} // namespace vantor
