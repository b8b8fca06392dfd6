#include "app/mode_row_placement.h"

#include "app/main_window_parts.h"
#include "windows/design_geometry.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace vantor {

namespace {

// Between the label and the first mode, and between two controls of a packed row: the
// indicators and the buttons' frames already keep their captions apart.
constexpr int labelGap = 4;
constexpr int controlGap = 2;

} // namespace

void placeModeRow(const MainControls& c) {
    QWidget* const modes[] = {c.rb_pptp, c.rb_lp2p, c.sCheckBox1};
    QPushButton* const tests[] = {c.cesu, c.btn_speed};

    const int rowStart = c.sLabel4->x() + c.sLabel4->width() + labelGap;
    bool designFits = rowStart <= designGeometry(modes[0]).x();
    for (QWidget* mode : modes)
        designFits = designFits && mode->sizeHint().width() <= designGeometry(mode).width();
    for (QPushButton* test : tests)
        designFits = designFits && pushButtonWidthFor(test) <= designGeometry(test).width();
    if (designFits) {
        for (QWidget* mode : modes)
            mode->setGeometry(designGeometry(mode));
        for (QPushButton* test : tests)
            test->setGeometry(designGeometry(test));
        return;
    }

    int x = rowStart;
    for (QWidget* mode : modes) {
        const QRect design = designGeometry(mode);
        mode->setGeometry(x, design.y(), mode->sizeHint().width(), design.height());
        x += mode->width() + controlGap;
    }
    // The test buttons keep their right edge and their common width, and start after the row.
    const QRect speed = designGeometry(c.btn_speed);
    const int right = speed.x() + speed.width();
    const int left = std::max(x, speed.x());
    for (QPushButton* test : tests) {
        const QRect design = designGeometry(test);
        test->setGeometry(left, design.y(), right - left, design.height());
    }
}

} // namespace vantor
