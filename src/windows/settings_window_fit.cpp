// The settings window's columns take the width of the captions of the current language.
#include "windows/design_geometry.h"
#include "windows/settings_window.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace vantor {

namespace {

// Around the groups, and between a group's widest caption and its right frame.
constexpr int windowMargin = 8;
constexpr int groupPadding = 8;
// Between the custom DNS choice and its edit.
constexpr int editGap = 2;

// A check box or radio button as wide as its caption needs, never narrower than designed.
void fitCaption(QAbstractButton* button) {
    const QRect design = designGeometry(button);
    button->resize(std::max(design.width(), button->sizeHint().width()), design.height());
}

// The width a group needs for its widest control, never narrower than designed.
int groupWidth(QGroupBox* group) {
    int width = designGeometry(group).width();
    for (const QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        width = std::max(width, control->x() + control->width() + groupPadding);
    return width;
}

} // namespace

void TForm7::fitColumns() {
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             aclcheck, acldelcheck, shortcutkeycheck, shortcutdelcheck, redialcheck, taskmincheck,
             killswitchcheck, sRadioButton1, sRadioButton2, sRadioButton3, sRadioButton4,
             sRadioButton5, sRadioButton6})
        fitCaption(button);
    const QRect edit = designGeometry(dnsiptxt);
    dnsiptxt->move(std::max(edit.x(), sRadioButton6->x() + sRadioButton6->width() + editGap),
                   edit.y());

    // Left column: automatic change over DNS; right column: hotkey over redial over other. The
    // window grows by what the columns grow, the buttons stay centred under them.
    int left = 0;
    for (QGroupBox* group : {sGroupBox1, sGroupBox5})
        left = std::max(left, groupWidth(group));
    int right = 0;
    for (QGroupBox* group : {sGroupBox2, sGroupBox3, sGroupBox4})
        right = std::max(right, groupWidth(group));
    for (QGroupBox* group : {sGroupBox1, sGroupBox5})
        group->setGeometry(windowMargin, group->y(), left, group->height());
    for (QGroupBox* group : {sGroupBox2, sGroupBox3, sGroupBox4})
        group->setGeometry(2 * windowMargin + left, group->y(), right, group->height());
    const int width = 3 * windowMargin + left + right;
    setFixedSize(width, height());
    const QRect ok = designGeometry(sButton1), cancel = designGeometry(sButton2);
    const int shift = (width - designSize.width()) / 2;
    sButton1->move(ok.x() + shift, ok.y());
    sButton2->move(cancel.x() + shift, cancel.y());
}

void TForm7::separateClosedColumns() {
    const int right = sGroupBox3->geometry().right() + 1 + windowMargin;
    if (sGroupBox4->x() >= right)
        return;
    sGroupBox4->move(right, sGroupBox4->y());
    const int width = sGroupBox4->geometry().right() + 1 + windowMargin;
    const int shift = (width - this->width()) / 2;
    setFixedSize(width, height());
    for (QPushButton* button : {sButton1, sButton2})
        button->move(button->x() + shift, button->y());
}

} // namespace vantor
