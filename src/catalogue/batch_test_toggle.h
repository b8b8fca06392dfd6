#pragma once

#include "catalogue/batch_test.h"

#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace vantor {

class IcmpEcho;
class Language;
class LineTreeView;

// The main-window controls of the batch latency test.
struct BatchTestViews {
    QPushButton* btn_speed = nullptr;
    QComboBox* IPAddrTxt = nullptr;
    QStatusBar* sb001 = nullptr;
    QLabel* lbl_info = nullptr;
    QTimer* Timer1 = nullptr; // the window's re-sort timer, 2000 ms
    LineTreeView* vt1 = nullptr;
};

// The batch test as the main window runs it: the toggle button `btn_speed`, whose caption tells
// whether a test runs, the re-sort timer `Timer1` and the progress label `lbl_info`, over the
// BatchTest engine on the tree's lines.
class BatchTestToggle : public QObject {
    Q_OBJECT

public:
    BatchTestToggle(const BatchTestViews& views, const Language& language, IcmpEcho& echo,
                    BatchTestSettings settings = {}, QObject* parent = nullptr);

    // The batch-test flag.
    bool isRunning() const { return m_engine.isRunning(); }
    BatchTest& engine() { return m_engine; }

    // Start or stop, by the button's caption.
    void btn_speedClick();
    // Stop as the connection monitor does when the link comes up: no sort.
    void stopWhenOnline();
    // The close of the main window: clears the flag.
    void stopAtClose();
    // The tick of `Timer1`: sort by the current sort column, update `lbl_info`.
    void Timer1Timer();

    QString startCaption() const; // "批量测速" / "Bat Speed"
    QString stopCaption() const;  // "暂停测速" / "Pause Speed"

private:
    void start();
    void stop();

    BatchTestViews m_views;
    const Language& m_language;
    BatchTest m_engine;
};

} // namespace vantor
