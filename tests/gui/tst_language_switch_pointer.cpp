// The sign-in window's language list under a real pointer on a private Xvfb server, driven by
// xdotool: a double click at the list's centre switches the language and leaves no drop-down
// open; a single click still opens the drop-down, and choosing from it still switches.
#include "gui/sign_in_fixture.h"
#include "gui/x_server_test.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QtTest>

using namespace vantor;

namespace {

// Whether the drop-down list of the language control is open.
bool dropDownOpen(const QComboBox* list) {
    return list->view()->isVisible() || QApplication::activePopupWidget() != nullptr;
}

} // namespace

class LanguageSwitchPointerTest : public XServerTest {
    Q_OBJECT

public:
    using XServerTest::XServerTest;

private:
    RefServerProcess m_server;

    // The sign-in window shown on the X server, the pointer resting over its language list.
    std::unique_ptr<SignInProgram> openOnScreen() {
        auto p = std::make_unique<SignInProgram>(m_server);
        p->open();
        p->login->show();
        if (!QTest::qWaitForWindowExposed(p->login.get()))
            return nullptr;
        const QPoint centre = p->c().lang->mapToGlobal(p->c().lang->rect().center());
        if (!m_session.xdotool({QStringLiteral("mousemove"), QString::number(centre.x()),
                                QString::number(centre.y())}))
            return nullptr;
        return p;
    }

    // Clicks the left button at the pointer `count` times, as quickly as a user's double click.
    bool click(int count) {
        return m_session.xdotool({QStringLiteral("click"), QStringLiteral("--repeat"),
                                  QString::number(count), QStringLiteral("--delay"),
                                  QStringLiteral("80"), QStringLiteral("1")});
    }

    // Lets every event of the clicks arrive, and whatever the list does after a double-click
    // interval without a second click.
    static void settle() {
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!m_skipReason.isEmpty())
            QSKIP(qPrintable(m_skipReason));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(m_server.start(), m_server.output().constData());
    }

    void init() { resetService(m_server); }

    void doubleClickSwitches_data() { addLanguageDoubleClickRows(); }

    void doubleClickSwitches() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, languageIndex);
        QFETCH(QString, loginButton);
        const std::unique_ptr<SignInProgram> p = openOnScreen();
        QVERIFY2(p, qPrintable(m_session.error()));
        p->c().lang->setCurrentIndex(from);
        QVERIFY2(click(2), qPrintable(m_session.error()));
        QTRY_COMPARE_WITH_TIMEOUT(p->shell.language.index(), languageIndex, 10000);
        settle();
        QCOMPARE(p->c().lang->currentIndex(), to);
        QCOMPARE(p->c().btn_login->text(), loginButton);
        QVERIFY2(!dropDownOpen(p->c().lang), "the drop-down list stayed open");
    }

    void singleClickOpensTheList() {
        const std::unique_ptr<SignInProgram> p = openOnScreen();
        QVERIFY2(p, qPrintable(m_session.error()));
        QVERIFY2(click(1), qPrintable(m_session.error()));
        QTRY_VERIFY_WITH_TIMEOUT(p->c().lang->view()->isVisible(), 10000);
        QCOMPARE(p->shell.language.index(), int(Language::Initial));

        // Choosing "English" from the open list switches, as the keyboard does.
        QAbstractItemView* items = p->c().lang->view();
        const QPoint english = items->viewport()->mapToGlobal(
            items->visualRect(items->model()->index(EnglishItem, 0)).center());
        QVERIFY2(m_session.xdotool({QStringLiteral("mousemove"), QString::number(english.x()),
                                    QString::number(english.y())}),
                 qPrintable(m_session.error()));
        QVERIFY2(click(1), qPrintable(m_session.error()));
        QTRY_COMPARE_WITH_TIMEOUT(p->shell.language.index(), int(Language::English), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!dropDownOpen(p->c().lang), 10000);
        QCOMPARE(p->c().btn_login->text(), QStringLiteral("Login"));
    }
};

int main(int argc, char** argv) {
    return runOnPrivateXServer<LanguageSwitchPointerTest>(argc, argv);
}

#include "tst_language_switch_pointer.moc"
