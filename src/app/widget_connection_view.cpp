/*
 * Implements the connection's view directly on the main window's widgets. Reads take the user's
 * choice from the controls at the moment of the call, and writes go straight to them, so no second
 * copy of the state can go stale. The object holds only pointers, which must stay valid as long as
 * it is used. Enabling is split over four methods that touch overlapping sets of controls, so the
 * order in which they are called decides the final state.
 */
#include "app/widget_connection_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

namespace vantor {

QString WidgetConnectionView::currentLine() const {
    return m_widgets.IPAddrTxt->currentText();
}

QString WidgetConnectionView::currentArea() const {
    return m_widgets.AreaTxt2->currentText();
}

// Mode one is the fallback: it is returned whenever rb_lp2p is not checked, without looking at
// rb_pptp.
DialMode WidgetConnectionView::selectedMode() const {
    return m_widgets.rb_lp2p->isChecked() ? DialMode::Two : DialMode::One;
}

int WidgetConnectionView::routeTypeIndex() const {
    return m_widgets.routetype->currentIndex();
}

QString WidgetConnectionView::routeTypeText() const {
    return m_widgets.routetype->currentText();
}

bool WidgetConnectionView::enhancedEncryption() const {
    return m_widgets.sCheckBox1->isChecked();
}

// Without a tree this gives null, and focusedLine() an invalid index, so callers must check both.
const QAbstractItemModel* WidgetConnectionView::lineOrder() const {
    return m_widgets.vt1 ? m_widgets.vt1->model() : nullptr;
}

QModelIndex WidgetConnectionView::focusedLine() const {
    return m_widgets.vt1 ? m_widgets.vt1->currentIndex() : QModelIndex();
}

// The index must belong to the model that lineOrder() returns. An invalid one leaves no line
// current.
void WidgetConnectionView::focusLine(const QModelIndex& line) {
    m_widgets.vt1->setCurrentIndex(line);
}

void WidgetConnectionView::focusLineList() {
    m_widgets.vt1->setFocus();
}

void WidgetConnectionView::selectLine(const QString& name) {
    // The whole text must match, case included, and the first match wins. An unknown name gives
    // -1, which clears the choice just as clearCurrentLine() does.
    m_widgets.IPAddrTxt->setCurrentIndex(m_widgets.IPAddrTxt->findText(name, Qt::MatchExactly));
}

void WidgetConnectionView::clearCurrentLine() {
    m_widgets.IPAddrTxt->setCurrentIndex(-1);
}

void WidgetConnectionView::focusCurrentLineChoice() {
    m_widgets.IPAddrTxt->setFocus();
}

QLabel* WidgetConnectionView::label(ConnectionLabel which) const {
    switch (which) {
    case ConnectionLabel::Status:
        return m_widgets.statuslabel;
    case ConnectionLabel::Line:
        return m_widgets.linelabel;
    case ConnectionLabel::Data:
        return m_widgets.datalabel;
    case ConnectionLabel::Protocol:
        return m_widgets.protocollabel;
    case ConnectionLabel::StatePanel:
        return m_widgets.statePanel;
    case ConnectionLabel::StatisticsPanel:
        return m_widgets.statisticsPanel;
    }
    // Reached only by a value outside the enum; the callers use the result unchecked, so it falls
    // back to the status label.
    return m_widgets.statuslabel;
}

QString WidgetConnectionView::labelText(ConnectionLabel which) const {
    return label(which)->text();
}

void WidgetConnectionView::setLabelText(ConnectionLabel which, const QString& text) {
    label(which)->setText(text);
}

void WidgetConnectionView::paintLabel(ConnectionLabel which, LabelInk ink) {
    QLabel* painted = label(which);
    QPalette palette = painted->palette();
    // Set without a colour group, the ink also holds while the label is disabled. Anything but Red
    // paints blue.
    palette.setColor(QPalette::WindowText, ink == LabelInk::Red ? Qt::red : Qt::blue);
    painted->setPalette(palette);
}

void WidgetConnectionView::setConnectControlsEnabled(bool enabled) {
    const ConnectionWidgets& w = m_widgets;
    // The casts give the list a single element type, which the loop needs to deduce it.
    for (QWidget* control :
         {static_cast<QWidget*>(w.IPAddrTxt), static_cast<QWidget*>(w.AreaTxt2),
          static_cast<QWidget*>(w.routetype), static_cast<QWidget*>(w.sCheckBox1),
          static_cast<QWidget*>(w.btn_conn), static_cast<QWidget*>(w.rb_pptp),
          static_cast<QWidget*>(w.rb_lp2p), static_cast<QWidget*>(w.cesu),
          static_cast<QWidget*>(w.btn_speed), static_cast<QWidget*>(w.vt1),
          static_cast<QWidget*>(w.linenametxt), static_cast<QWidget*>(w.linenamesearch)})
        control->setEnabled(enabled);
    // Disconnect is the inverse of the rest: passing false locks the twelve controls above and
    // frees this one.
    w.btn_disconn->setEnabled(!enabled);
}

// Touches the connect button alone, so the other controls and btn_disconn keep their state.
void WidgetConnectionView::setConnectButtonEnabled(bool enabled) {
    m_widgets.btn_conn->setEnabled(enabled);
}

// Leaves btn_conn and the line choice as they were. A later setConnectControlsEnabled(true) brings
// back btn_speed and vt1 but not com_game, which needs releaseGameControls().
void WidgetConnectionView::showConnectedControls() {
    m_widgets.com_game->setEnabled(false);
    m_widgets.btn_speed->setEnabled(false);
    m_widgets.vt1->setEnabled(false);
    m_widgets.btn_disconn->setEnabled(true);
}

void WidgetConnectionView::releaseGameControls() {
    m_widgets.com_game->setEnabled(true);
    m_widgets.btn_zz->setEnabled(true);
}

} // namespace vantor
