// The About box in the three languages and before any switch, through the message-box seam.
#include "app/about_box.h"
#include "app/main_window.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"

#include <QtTest>

using namespace vantor;

class AboutBoxTest : public QObject {
    Q_OBJECT

    OpenccTraditional converter;

private Q_SLOTS:
    void texts_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("text");
        QTest::newRow("before any switch")
            << int(Language::Initial) << QStringLiteral("关于") << QStringLiteral("Vantor v6.0");
        QTest::newRow("Simplified")
            << int(Language::Simplified) << QStringLiteral("关于") << QStringLiteral("Vantor v6.0");
        QTest::newRow("English") << int(Language::English) << QStringLiteral("About")
                                 << QStringLiteral("ZO Videzav Ererir v6.0");
        // From `opencc -c s2t`.
        QTest::newRow("Traditional") << int(Language::Traditional) << QStringLiteral("關於")
                                     << QStringLiteral("Vantor v6.0");
    }

    void texts() {
        QFETCH(int, index);
        QFETCH(QString, caption);
        QFETCH(QString, text);
        Language language(converter);
        language.setIndex(index);
        Tfrmmain window(QStringLiteral("Vantor v6.0"));
        RecordingMessageBoxes boxes;
        showAboutBox(&window, boxes, language);
        QCOMPARE(boxes.shown.size(), 1);
        const ShownMessageBox& box = boxes.shown.first();
        QCOMPARE(box.parent.data(), &window);
        QCOMPARE(box.icon, MessageBoxes::Icon::None);
        QCOMPARE(box.buttons, MessageBoxes::Buttons::Ok);
        QCOMPARE(box.caption, caption);
        QCOMPARE(box.text, text);
    }
};

QTEST_MAIN(AboutBoxTest)
#include "tst_about_box.moc"
