#pragma once

#include "catalogue/single_speed_test.h"

#include <QWidget>
#include <functional>

class QListWidget;
class QPushButton;

namespace vantor {

class IcmpEcho;
class Language;

// The speed-test window: one list line per echo request of a single speed test, and a button
// that runs the test again. Created hidden with the program, shown beside the main window (not
// modal) for each test; its captions follow the language each time it is shown.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    TForm1(const Language& language, IcmpEcho& echo, QWidget* parent = nullptr);

    QListWidget* ListBox1() const { return m_ListBox1; }
    QPushButton* Button1() const { return m_Button1; }
    SingleSpeedTest& test() { return m_test; }

    // What `Button1` runs after emptying the list: the single speed test of the main window.
    void setRetry(std::function<void()> retry) { m_retry = std::move(retry); }
    // `Button1Click`: empties `ListBox1` and runs the test again (not while one runs).
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();

    const Language& m_language;
    SingleSpeedTest m_test;
    QListWidget* m_ListBox1;
    QPushButton* m_Button1;
    std::function<void()> m_retry;
};

} // namespace vantor
