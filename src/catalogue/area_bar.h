#pragma once

#include <QFrame>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QString>

class QVBoxLayout;

namespace vantor {

// The content frame of a title item: always empty and of zero size, so the bar shows titles only.
class Temptyframe : public QFrame {
    Q_OBJECT

public:
    explicit Temptyframe(QWidget* parent = nullptr);
};

// One title of the area bar: a button with the area name as caption, above its content frame.
class AreaTitle : public QPushButton {
    Q_OBJECT

public:
    static constexpr int titleHeight = 30;

    // How a title is drawn: the selected area's title is bold, a title just clicked whose area
    // has no lines stays green and bold, every other title is regular.
    enum class Look { Regular, Bold, Highlighted };

    AreaTitle(const QString& caption, QWidget* parent = nullptr);

    Look look() const { return m_look; }
    void setLook(Look look);
    // The caption's colour of the current look: the window-text colour, or green.
    QColor textColor() const;

    Temptyframe* frame() const { return m_frame; }

private:
    Look m_look = Look::Regular;
    Temptyframe* m_frame;
};

// `sb`: the area bar on the left of the main window, a vertical bar of title items (one per area,
// in catalogue order) that scrolls when they do not fit.
class AreaBar : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int borderWidth = 3;

    explicit AreaBar(QWidget* parent = nullptr);

    void clearTitles();
    // Adds a title at the end; a click on it emits titleClicked.
    AreaTitle* addTitle(const QString& caption);

    int count() const { return int(m_titles.size()); }
    AreaTitle* title(int index) const;
    // Position of a title in the bar, -1 when it is not one of its titles.
    int indexOf(const AreaTitle* title) const;
    const QList<AreaTitle*>& titles() const { return m_titles; }

Q_SIGNALS:
    void titleClicked(vantor::AreaTitle* title);

private:
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QList<AreaTitle*> m_titles;
};

} // namespace vantor
