#pragma once

#include <QObject>
#include <QTimer>

class QComboBox;

namespace vantor {

// Gives a drop-down list a double click of its own. A list opens its drop-down on the first
// press, and under a real pointer the second click of a double click then lands in the drop-down
// and the list never sees it. Installed on a list, this holds the drop-down back for one
// double-click interval after a left press: a second press (or double click) within it is the
// list's double click and opens nothing; without one the drop-down opens as it would have. The
// keyboard and the wheel are left to the list.
class ComboDoubleClick : public QObject {
    Q_OBJECT

public:
    // Watches `list` and lives as long as it.
    explicit ComboDoubleClick(QComboBox* list);

Q_SIGNALS:
    void doubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openDropDown();

    QComboBox* m_list;
    QTimer m_firstClick; // running from a first press until the double-click interval is over
    // The second press was taken as the double click: the double-click event that follows it
    // is the same click and must not count again.
    bool m_secondPressTaken = false;
};

} // namespace vantor
