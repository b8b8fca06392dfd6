/*
 * Turns the current catalogue line into a speed test: it checks that a line is selected, decodes
 * its address, shows the test window and runs the series there. The run processes events until it
 * ends, so widgets can disappear meanwhile; they are held in QPointers and tested before use.
 */
#include "catalogue/speed_test_command.h"

#include "catalogue/catalogue_controller.h"
#include "catalogue/catalogue_text.h"
#include "catalogue/speed_test_window.h"
#include "service/line_decoding.h"
#include "support/language.h"

#include <QListWidget>
#include <QPushButton>

namespace vantor {

SpeedTestCommand::SpeedTestCommand(CatalogueController& catalogue, TForm1& window,
                                   QPushButton* cesu, QWidget* mainWindow, const Language& language,
                                   const ProtocolSettings& protocol, QObject* parent)
    : QObject(parent), m_catalogue(catalogue), m_window(&window), m_cesu(cesu),
      m_mainWindow(mainWindow), m_language(language), m_protocol(protocol) {
    window.setRetry([this] { cesuClick(); });
    connect(&window.test(), &SingleSpeedTest::lineNameMissing, this, [this] {
        notify(QStringLiteral("The error occurred, please retry"),
               QStringLiteral("发生错误，请关闭程序再重新运行"));
    });
}

SpeedTestCommand::~SpeedTestCommand() {
    // The retry callback captures this object, so it is removed from a window that outlives it.
    if (m_window)
        m_window->setRetry({});
}

void SpeedTestCommand::notify(const QString& english, const QString& simplified) const {
    if (m_notify)
        m_notify(NoticeKind::Plain, m_language.pick(english, simplified));
}

int SpeedTestCommand::cesuClick() {
    // Clicks can arrive while a test is running; they are turned away before the list or the
    // button is touched.
    if (!m_window || m_window->test().isRunning())
        return -1;
    const QString line = m_catalogue.currentLine();
    // The placeholder text asking for a server selection counts as no line, as does a blank one;
    // the focus then goes to the line list.
    if (line.contains(QStringLiteral("选择服务器"), Qt::CaseInsensitive) ||
        line.trimmed().isEmpty()) {
        m_catalogue.focusLineList();
        return -1;
    }
    const std::optional<QString> value = m_catalogue.currentLineValue();
    if (!value) {
        notify(QStringLiteral("Error occurred, please close the program to run"),
               QStringLiteral("发生错误，请关闭程序再重新运行"));
        return -1;
    }
    const QString host = decodeLineAddress(lineValue(*value).encodedAddress, m_protocol);

    TForm1& window = *m_window;
    window.ListBox1()->clear();
    // With the main window at (100, 100) the test window goes to (400, 120).
    if (m_mainWindow)
        window.move(m_mainWindow->pos() + QPoint(300, 20));
    window.show();
    if (m_cesu)
        m_cesu->setEnabled(false);
    // The callback holds its own guarded pointer and yields an empty text once the catalogue is
    // gone.
    const QPointer<CatalogueController> catalogue(&m_catalogue);
    const int listed = window.test().run(
        host, [catalogue] { return catalogue ? catalogue->currentLine() : QString(); });
    if (m_cesu)
        m_cesu->setEnabled(true);
    return listed;
}

} // namespace vantor
