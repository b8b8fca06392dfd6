// Every field a person types into in the sign-in, account and settings windows has a name a
// screen reader can speak, in each of the three languages: its own caption, never the title of the
// group it sits in (what Qt falls back to) and never nothing. The names are read from Qt's
// accessibility interfaces, as its AT-SPI bridge reads them for a screen reader.
#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/sign_in_window.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "vpn/runtime_settings.h"
#include "windows/account_window.h"
#include "windows/password_window.h"
#include "windows/registration_window.h"
#include "windows/settings_window.h"
#include "windows/top_up_window.h"
#include "windows/url_opener.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWidgets>
#include <memory>
#include <utility>

using namespace vantor;

namespace {

class NoOpener : public UrlOpener {
public:
    bool open(const QString&) override { return false; }
};

QString spokenName(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
}

// The fields of the shown window whose spoken name is missing or only their group's title, as
// "objectName (name)".
QStringList unnamedFields(QWidget* window) {
    QStringList unnamed;
    for (QLineEdit* field : window->findChildren<QLineEdit*>()) {
        // The edit inside a drop-down is spoken as the drop-down. A field the design puts
        // outside the window (and out of the Tab order) is never met.
        const QRect place(field->mapTo(window, QPoint(0, 0)), field->size());
        if (!field->isVisibleTo(window) || qobject_cast<QComboBox*>(field->parentWidget()) ||
            !window->rect().intersects(place))
            continue;
        const QString name = spokenName(field);
        const auto* group = qobject_cast<QGroupBox*>(field->parentWidget());
        if (name.isEmpty() || (group && name == group->title().trimmed()))
            unnamed << QStringLiteral("%1 (%2)").arg(field->objectName(), name);
    }
    return unnamed;
}

constexpr std::pair<const char*, int> languages[] = {{"简体中文", Language::Simplified},
                                                     {"English", Language::English},
                                                     {"繁体中文", Language::Traditional}};

void addLanguageRows() {
    QTest::addColumn<int>("languageIndex");
    for (const auto& [name, index] : languages)
        QTest::newRow(name) << index;
}

} // namespace

class AccessibleNamesTest : public QObject {
    Q_OBJECT

    OpenccTraditional m_converter;
    Language m_language{m_converter};
    IconvAnsiCodec m_codec{QStringLiteral("GBK")};
    // Never asked: building and showing a window sends nothing.
    ServiceRequests m_service{{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("127.0.0.1")},
                              m_language,
                              m_codec};
    QString m_title = AppState::initialTitle();
    RecordingMessageBoxes m_messages;
    NoOpener m_opener;

private Q_SLOTS:
    void signInWindow_data() { addLanguageRows(); }

    void signInWindow() {
        QFETCH(int, languageIndex);
        m_language.setIndex(languageIndex);
        AppState state;
        Tfrmlogin window(state.title);
        applyLanguage(window, m_language, state);
        window.show();
        const QStringList unnamed = unnamedFields(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
        // The names are the captions beside the fields, in the window's language.
        QCOMPARE(spokenName(window.controls().edt_user),
                 window.controls().sLabel1->text().trimmed());
        QCOMPARE(spokenName(window.controls().edt_pass),
                 window.controls().sLabel2->text().trimmed());
    }

    void accountWindows_data() {
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("window");
        for (const auto& [language, index] : languages)
            for (const char* window : {"registration", "top-up", "password"})
                QTest::addRow("%s, %s", window, language) << index << QString::fromUtf8(window);
    }

    void accountWindows() {
        QFETCH(int, languageIndex);
        QFETCH(QString, window);
        m_language.setIndex(languageIndex);
        const AccountWindowContext context{m_language, m_title,  m_messages,
                                           m_service,  m_opener, QString()};
        std::unique_ptr<AccountWindow> shown;
        if (window == QLatin1String("registration"))
            shown = std::make_unique<TForm2>(context);
        else if (window == QLatin1String("top-up"))
            shown = std::make_unique<TForm3>(context);
        else
            shown = std::make_unique<TForm4>(context);
        shown->show();
        const QStringList unnamed = unnamedFields(shown.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }

    void settingsWindow_data() { addLanguageRows(); }

    // With the rotation groups shown: every group of the window.
    void settingsWindow() {
        QFETCH(int, languageIndex);
        m_language.setIndex(languageIndex);
        QTemporaryDir folder;
        FileRegistry registry{folder.path()};
        RuntimeSettings runtime;
        SettingsWindowHooks hooks;
        hooks.setHotKey = [](quint16) {};
        hooks.releaseHotkey = [] {};
        hooks.connected = [] { return false; };
        hooks.rotationFlag = [] { return QStringLiteral("2"); };
        TForm7 window({m_language, m_title, m_messages, registry, runtime, hooks});
        window.show();
        const QStringList unnamed = unnamedFields(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(AccessibleNamesTest)
#include "tst_accessible_names.moc"
