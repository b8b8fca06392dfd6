#include "catalogue/area_bar.h"

#include <QVBoxLayout>

namespace vantor {

namespace {

// The design's green (clGreen), not the bright #00ff00.
const QColor highlightGreen(0, 128, 0);

} // namespace

Temptyframe::Temptyframe(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("Temptyframe"));
    setFrameShape(QFrame::NoFrame);
    setFixedSize(0, 0);
}

AreaTitle::AreaTitle(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent), m_frame(new Temptyframe(parent)) {
    setFixedHeight(titleHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    // The caption is the area name, which may be long: it is shown in full as the tool tip.
    setToolTip(caption);
    setLook(Look::Regular);
}

QColor AreaTitle::textColor() const {
    return m_look == Look::Highlighted ? highlightGreen : palette().color(QPalette::WindowText);
}

void AreaTitle::setLook(Look look) {
    m_look = look;
    QFont bold = font();
    bold.setBold(look != Look::Regular);
    setFont(bold);
    QPalette colours = palette();
    colours.setColor(QPalette::ButtonText, textColor());
    setPalette(colours);
}

AreaBar::AreaBar(QWidget* parent)
    : QScrollArea(parent), m_content(new QWidget), m_layout(new QVBoxLayout(m_content)) {
    setToolTip(QStringLiteral("选择你需要连接的国家或地区"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    m_content->setObjectName(QStringLiteral("sbContent"));
    m_layout->setContentsMargins(borderWidth, borderWidth, borderWidth, borderWidth);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    setWidget(m_content);
}

void AreaBar::clearTitles() {
    for (AreaTitle* title : std::as_const(m_titles)) {
        // Deleted later: a title may be removed from inside its own click.
        title->hide();
        title->frame()->hide();
        m_layout->removeWidget(title);
        m_layout->removeWidget(title->frame());
        title->frame()->deleteLater();
        title->deleteLater();
    }
    m_titles.clear();
}

AreaTitle* AreaBar::addTitle(const QString& caption) {
    auto* title = new AreaTitle(caption, m_content);
    title->setObjectName(QStringLiteral("sbTitle%1").arg(m_titles.size()));
    // Before the closing stretch, so the titles stay together at the top.
    const int at = m_layout->count() - 1;
    m_layout->insertWidget(at, title);
    m_layout->insertWidget(at + 1, title->frame());
    connect(title, &QAbstractButton::clicked, this, [this, title] { Q_EMIT titleClicked(title); });
    m_titles.append(title);
    return title;
}

AreaTitle* AreaBar::title(int index) const {
    return index >= 0 && index < m_titles.size() ? m_titles.at(index) : nullptr;
}

int AreaBar::indexOf(const AreaTitle* title) const {
    return int(m_titles.indexOf(title));
}

} // namespace vantor
