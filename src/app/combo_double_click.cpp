#include "app/combo_double_click.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <utility>

namespace vantor {

ComboDoubleClick::ComboDoubleClick(QComboBox* list) : QObject(list), m_list(list) {
    m_firstClick.setSingleShot(true);
    connect(&m_firstClick, &QTimer::timeout, this, &ComboDoubleClick::openDropDown);
    list->installEventFilter(this);
}

bool ComboDoubleClick::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_list)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        if (m_firstClick.isActive()) {
            m_firstClick.stop();
            m_secondPressTaken = true;
            Q_EMIT doubleClicked();
        } else {
            m_secondPressTaken = false;
            m_firstClick.start(QApplication::doubleClickInterval());
        }
        return true;
    case QEvent::MouseButtonRelease:
        // The press was kept from the list; so is its release.
        return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        // Either the second press already counted, or this double click came without it.
        if (!std::exchange(m_secondPressTaken, false)) {
            m_firstClick.stop();
            Q_EMIT doubleClicked();
        }
        return true;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        m_firstClick.stop();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ComboDoubleClick::openDropDown() {
    if (m_list->isVisible() && m_list->isEnabled())
        m_list->showPopup();
}

} // namespace vantor
