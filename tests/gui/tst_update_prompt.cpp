// The update prompt on its own: its captions follow the language each time it is shown, "download
// now" opens the announced address and records the choice, and every other way out leaves the
// choice empty.
#include "gui/sign_in_fixture.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/language.h"
#include "windows/update_prompt.h"

#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

// Shared by the prompt and the expected data, so the opened address is compared with the very one
// announced.
const QString address = QStringLiteral("http://updates.example/vantor-setup.exe");

// The ways a user can end the prompt; only Download may record a choice or open anything.
enum class Way { Download, NotNow, CloseBox, Escape };

} // namespace

// Needed for Way to be a test data column; it must follow the unnamed namespace, at global scope.
Q_DECLARE_METATYPE(Way)

class UpdatePromptTest : public QObject {
    Q_OBJECT

    OpenccTraditional m_converter;

    // Literals reach this as UTF-8 bytes, hence fromUtf8 before the conversion.
    QString traditional(const char* simplified) const {
        return m_converter.toTraditional(QString::fromUtf8(simplified));
    }

private Q_SLOTS:
    // The Traditional row's texts are made with this converter, so without it the class stops
    // here.
    void initTestCase() { QVERIFY2(m_converter.isValid(), "OpenCC s2t is needed for this test"); }

    void captionsEachShow_data() {
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QStringList>("texts"); // title, sLabel1, sButton1, sButton2
        const QStringList simplified{"软件更新", "已经有新版，请立即下载更新，否则可能无法使用",
                                     "立即下载", "下次再说"};
        QTest::newRow("before any switch") << int(Language::Initial) << simplified;
        QTest::newRow("Simplified") << int(Language::Simplified) << simplified;
        QTest::newRow("English")
            << int(Language::English)
            << QStringList{"Update",
                           "There have been updated version, the old version may not be "
                           "available, we strongly recommend that you download the latest "
                           "version",
                           "Download", "Cancel"};
        // The expected texts come from the Simplified ones through the converter that Language
        // also uses. The row thus checks that the prompt converts its captions, not how good the
        // conversion is.
        QStringList converted;
        for (const QString& text : simplified)
            converted << traditional(text.toUtf8().constData());
        QTest::newRow("Traditional") << int(Language::Traditional) << converted;
    }

    void captionsEachShow() {
        QFETCH(int, languageIndex);
        QFETCH(QStringList, texts);
        Language language(m_converter);
        RecordingUrlOpener opener;
        TForm6 prompt(language, opener, address);
        // Shown once in another language first: the captions are set again on the next show.
        language.setIndex(languageIndex == Language::English ? Language::Simplified
                                                             : Language::English);
        prompt.show();
        prompt.hide();
        language.setIndex(languageIndex);
        prompt.show();
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE((QStringList{prompt.windowTitle(), prompt.sLabel1()->text(),
                              prompt.sButton1()->text(), prompt.sButton2()->text()}),
                 texts);
        // The English text is far too long for one line of a small window.
        QVERIFY(prompt.sLabel1()->wordWrap());
    }

    void choice_data() {
        QTest::addColumn<Way>("way");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("download now") << Way::Download << "2" << QStringList{address};
        QTest::newRow("not now") << Way::NotNow << "" << QStringList{};
        QTest::newRow("close box") << Way::CloseBox << "" << QStringList{};
        QTest::newRow("Esc") << Way::Escape << "" << QStringList{};
    }

    void choice() {
        QFETCH(Way, way);
        QFETCH(QString, choice);
        QFETCH(QStringList, opened);
        Language language(m_converter);
        RecordingUrlOpener opener;
        TForm6 prompt(language, opener, address);
        // exec() blocks until the prompt closes, so the user's action is queued first and runs
        // once the prompt's event loop turns.
        QTimer::singleShot(0, &prompt, [&] {
            switch (way) {
            case Way::Download:
                prompt.sButton1()->click();
                break;
            case Way::NotNow:
                prompt.sButton2()->click();
                break;
            case Way::CloseBox:
                prompt.close();
                break;
            case Way::Escape:
                QTest::keyClick(&prompt, Qt::Key_Escape);
                break;
            }
        });
        prompt.exec();
        QVERIFY(!prompt.isVisible());
        // "2" is the recorded choice to download; the other ways must leave the text empty and the
        // opener unused.
        QCOMPARE(prompt.downloadChoice(), choice);
        QCOMPARE(opener.opened, opened);
    }

    // The choice is recorded even when the address is refused or empty.
    void downloadOfAnAddressThatCannotOpen() {
        Language language(m_converter);
        RecordingUrlOpener opener;
        TForm6 prompt(language, opener, QString());
        prompt.show();
        prompt.sButton1()->click();
        QCOMPARE(prompt.downloadChoice(), QStringLiteral("2"));
        // A list with one empty text, not an empty list: the opener is still called, and the
        // prompt records the choice and closes whatever comes of it.
        QCOMPARE(opener.opened, QStringList{QString()});
        QVERIFY(!prompt.isVisible());
    }
};

QTEST_MAIN(UpdatePromptTest)
#include "tst_update_prompt.moc"
