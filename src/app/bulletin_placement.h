#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;

namespace vantor {

class TForm5;

// Opens the bulletin beside the sign-in window on the first tick of the window's timer while the
// window shows, and keeps it beside the window when the window moves. The bulletin has no owner:
// it is a normal window, not kept on top like the sign-in window.
class BulletinPlacement : public QObject {
    Q_OBJECT

public:
    // Distance of the bulletin's left edge from the sign-in window's left edge.
    static constexpr int offset = 355;

    // timer: the sign-in window's `Timer1`; it is stopped once the bulletin is open.
    BulletinPlacement(QWidget& login, QTimer& timer, const QString& bulletinPage,
                      QObject* parent = nullptr);
    ~BulletinPlacement() override; // the bulletin goes with it

    TForm5* bulletin() const;
    // After a successful sign-in.
    void destroyBulletin();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Timer1Timer();
    void WMMove();

    QWidget& m_login;
    QTimer& m_timer;
    QString m_bulletinPage;
    QPointer<TForm5> m_bulletin;
    bool m_shown = false;
};

} // namespace vantor
