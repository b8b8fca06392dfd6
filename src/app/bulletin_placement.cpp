#include "app/bulletin_placement.h"

#include "windows/bulletin_window.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace vantor {

BulletinPlacement::BulletinPlacement(QWidget& login, QTimer& timer, const QString& bulletinPage,
                                     QObject* parent)
    : QObject(parent), m_login(login), m_timer(timer), m_bulletinPage(bulletinPage) {
    connect(&m_timer, &QTimer::timeout, this, &BulletinPlacement::Timer1Timer);
    m_login.installEventFilter(this);
}

BulletinPlacement::~BulletinPlacement() {
    delete m_bulletin.data();
}

TForm5* BulletinPlacement::bulletin() const {
    return m_bulletin;
}

void BulletinPlacement::Timer1Timer() {
    if (!m_login.isVisible())
        return;
    if (!m_bulletin) {
        m_bulletin = new TForm5(m_bulletinPage);
        m_bulletin->move(m_login.x() + offset, m_login.y());
        m_bulletin->show();
        m_shown = true;
        m_login.raise();
        m_login.activateWindow();
    }
    m_timer.stop();
}

void BulletinPlacement::WMMove() {
    if (m_shown && m_bulletin)
        m_bulletin->move(m_login.x() + offset, m_login.y());
}

void BulletinPlacement::destroyBulletin() {
    m_shown = false;
    delete m_bulletin.data();
}

bool BulletinPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_login && event->type() == QEvent::Move)
        WMMove();
    return QObject::eventFilter(watched, event);
}

} // namespace vantor
