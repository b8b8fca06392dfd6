#pragma once

#include "catalogue/catalogue_notice.h"
#include "support/settings.h"

#include <QObject>
#include <QPointer>

class QPushButton;

namespace vantor {

class CatalogueController;
class Language;
class TForm1;

// `cesuClick`: the single speed test of the current line, from the button `cesu`, the tree's
// pop-up item `N17` and the speed-test window's `Button1`. The window is shown 300 pixels right
// of and 20 pixels below the main window's top left corner; `cesu` is disabled while the seven
// requests run.
class SpeedTestCommand : public QObject {
    Q_OBJECT

public:
    SpeedTestCommand(CatalogueController& catalogue, TForm1& window, QPushButton* cesu,
                     QWidget* mainWindow, const Language& language,
                     const ProtocolSettings& protocol, QObject* parent = nullptr);
    ~SpeedTestCommand() override;

    void setNotify(Notify notify) { m_notify = std::move(notify); }

    // Runs the test; the number of lines listed, or -1 when no test ran.
    int cesuClick();

private:
    void notify(const QString& english, const QString& simplified) const;

    CatalogueController& m_catalogue;
    QPointer<TForm1> m_window;
    QPointer<QPushButton> m_cesu;
    QPointer<QWidget> m_mainWindow;
    const Language& m_language;
    const ProtocolSettings m_protocol;
    Notify m_notify;
};

} // namespace vantor
