/*
 * Turns the connection's flags into a tray state, and a state into an icon. trayStateOf() picks
 * the state; trayStateIcon() asks the icon theme for the name from trayStateIconName() and falls
 * back to a shield painted by drawShield() in the colours of lookOf(). Nothing is cached, so each
 * call for an icon paints the fallback again in all its sizes.
 */
#include "app/tray_state.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vantor {

namespace {

struct Look {
    QColor outer;
    QColor inner;
};

Look lookOf(TrayState state) {
    switch (state) {
    case TrayState::Dialing:
        return {QColor(0xb8, 0x6e, 0x00), QColor(0xe8, 0x9a, 0x1c)};
    case TrayState::Connected:
        return {QColor(0x1f, 0x7a, 0x36), QColor(0x2f, 0xa2, 0x4d)};
    case TrayState::Idle:
        break;
    }
    // Idle leaves the switch to end here, so grey also serves a value outside the enum.
    return {QColor(0x7a, 0x82, 0x8c), QColor(0x9a, 0xa3, 0xad)};
}

// The shield of the installed icons, on a 64-unit square.
QPixmap drawShield(TrayState state, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Everything below is in 64-unit coordinates. At size 16 the factor is 0.25, so the 6-unit pen
    // comes out 1.5 pixels wide.
    painter.scale(size / 64.0, size / 64.0);
    const Look look = lookOf(state);
    QPainterPath shield;
    shield.moveTo(32, 3);
    shield.lineTo(55, 11);
    shield.lineTo(55, 29);
    shield.cubicTo(55, 44, 45, 54.5, 32, 61);
    shield.cubicTo(19, 54.5, 9, 44, 9, 29);
    shield.lineTo(9, 11);
    shield.closeSubpath();
    painter.fillPath(shield, look.outer);
    // Covers only the right half: closing the path draws the straight edge back up x = 32, and the
    // left half keeps the outer colour.
    QPainterPath half;
    half.moveTo(32, 7.5);
    half.lineTo(51, 14);
    half.lineTo(51, 29);
    half.cubicTo(51, 41.5, 43, 50.5, 32, 56.5);
    half.closeSubpath();
    painter.fillPath(half, look.inner);
    QPen pen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    switch (state) {
    case TrayState::Idle:
        pen.setWidth(5);
        // The painter holds its own copy of the pen, so the new width counts only once it is set
        // again.
        painter.setPen(pen);
        painter.drawEllipse(QPointF(32, 34), 9, 9);
        break;
    case TrayState::Dialing:
        // Without this the white pen would outline the dots and make them larger.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        for (const int x : {21, 32, 43})
            painter.drawEllipse(QPointF(x, 34), 4, 4);
        break;
    case TrayState::Connected:
        painter.drawPolyline(QPolygonF({QPointF(20, 34), QPointF(28.5, 42.5), QPointF(45, 26)}));
        break;
    }
    return pixmap;
}

} // namespace

QString trayStateIconName(TrayState state) {
    switch (state) {
    case TrayState::Dialing:
        return QStringLiteral("vantor-dialing");
    case TrayState::Connected:
        return QStringLiteral("vantor-connected");
    case TrayState::Idle:
        break;
    }
    return QStringLiteral("vantor-idle");
}

QIcon trayStateIcon(TrayState state) {
    QIcon drawn;
    for (const int size : {16, 22, 24, 32, 48, 64})
        drawn.addPixmap(drawShield(state, size));
    return QIcon::fromTheme(trayStateIconName(state), drawn);
}

// The order decides: a live connection wins even while changing is true. With connected false,
// either a disabled connect button or a running change is enough for Dialing.
TrayState trayStateOf(bool connected, bool connectEnabled, bool changing) {
    if (connected)
        return TrayState::Connected;
    if (!connectEnabled || changing)
        return TrayState::Dialing;
    return TrayState::Idle;
}

} // namespace vantor
