// Every caption fits in every language: each window is shown in English, Simplified and
// Traditional Chinese with the CJK font the package depends on (fonts-wqy-zenhei), and every
// visible label, button, check box, radio button and group-box title must have the room its text
// needs in the font it is drawn with, inside whatever its parents leave visible of it; and no two
// visible sibling controls may cover each other. A failure names the window, the language, the
// control and the widths. A window switched through the languages must also end laid out as one
// opened in the last of them.
#include "app/app_state.h"
#include "app/language_switch.h"
#include "app/main_window.h"
#include "app/sign_in_window.h"
#include "catalogue/speed_test_window.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/text/iconv_ansi_codec.h"
#include "platform/linux/text/opencc_traditional.h"
#include "service/service_requests.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "support/scripted_echo.h"
#include "vpn/runtime_settings.h"
#include "windows/bulletin_window.h"
#include "windows/password_window.h"
#include "windows/registration_window.h"
#include "windows/settings_window.h"
#include "windows/top_up_window.h"
#include "windows/update_prompt.h"
#include "windows/url_opener.h"

#include <QTemporaryDir>
#include <QtTest>
#include <QtWidgets>

using namespace vantor;

namespace {

// The family of fonts-wqy-zenhei, which the package depends on for its Chinese glyphs.
const QString cjkFamily = QStringLiteral("WenQuanYi Zen Hei");

class NoOpener : public UrlOpener {
public:
    bool open(const QString&) override { return false; }
};

// One program's parts, enough to build every window without a network.
struct Program {
    OpenccTraditional converter;
    Language language{converter};
    AppState state;
    QTemporaryDir directory;
    FileRegistry registry{directory.path()};
    RuntimeSettings runtime;
    RecordingMessageBoxes messages;
    NoOpener opener;
    IconvAnsiCodec codec{QStringLiteral("GBK")};
    ServiceHosts hosts{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"),
                       QStringLiteral("127.0.0.1")};
    ServiceRequests service{hosts, language, codec};
    test::ScriptedEcho echo;
    AccountWindowContext account{language, state.title,
                                 messages, service,
                                 opener,   QStringLiteral("http://127.0.0.1/card.htm")};
    // With the rotation feature the settings window shows all its groups; without it, it
    // closes the gap they leave.
    QString rotationFlag = QStringLiteral("2");
    SettingsWindowContext settings{language,
                                   state.title,
                                   messages,
                                   registry,
                                   runtime,
                                   SettingsWindowHooks{{}, {}, [] { return false; }, [this] { return rotationFlag; }, {}}};

    // The window as the program shows it in the current language.
    std::unique_ptr<QWidget> open(const QString& name) {
        state.title = applicationTitle(language);
        if (name == QLatin1String("sign-in")) {
            auto window = std::make_unique<Tfrmlogin>(state.title);
            applyLanguage(*window, language, state);
            return window;
        }
        if (name == QLatin1String("main")) {
            auto window = std::make_unique<Tfrmmain>(state.title);
            applyLanguage(*window, language, state);
            return window;
        }
        if (name == QLatin1String("register"))
            return std::make_unique<TForm2>(account);
        if (name == QLatin1String("top up"))
            return std::make_unique<TForm3>(account);
        if (name == QLatin1String("change password"))
            return std::make_unique<TForm4>(account);
        if (name == QLatin1String("settings"))
            return std::make_unique<TForm7>(settings);
        if (name == QLatin1String("settings without rotation")) {
            rotationFlag.clear();
            return std::make_unique<TForm7>(settings);
        }
        if (name == QLatin1String("update prompt"))
            return std::make_unique<TForm6>(language, opener,
                                            QStringLiteral("http://127.0.0.1/setup.exe"));
        if (name == QLatin1String("bulletin"))
            return std::make_unique<TForm5>(QStringLiteral("http://127.0.0.1/bulletin.htm"));
        if (name == QLatin1String("speed test"))
            return std::make_unique<TForm1>(language, echo);
        return nullptr;
    }

    // Re-captions a shown window for the current language as the program does: the sign-in and
    // main windows at the switch, the others at their next show.
    void relabel(QWidget* window, const QString& name) {
        state.title = applicationTitle(language);
        if (name == QLatin1String("sign-in"))
            applyLanguage(*static_cast<Tfrmlogin*>(window), language, state);
        else if (name == QLatin1String("main"))
            applyLanguage(*static_cast<Tfrmmain*>(window), language, state);
        else {
            window->hide();
            window->show();
        }
    }
};

const char* const windowNames[] = {"sign-in",
                                   "main",
                                   "register",
                                   "top up",
                                   "change password",
                                   "settings",
                                   "settings without rotation",
                                   "update prompt",
                                   "bulletin",
                                   "speed test"};

const std::pair<const char*, int> languages[] = {{"English", Language::English},
                                                 {"Simplified", Language::Simplified},
                                                 {"Traditional", Language::Traditional}};

QString nameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                     : w->objectName();
}

// The part of a widget its ancestors up to the window leave visible, in its own coordinates.
QRect visiblePart(const QWidget* w) {
    QRect part = w->rect();
    const QWidget* child = w;
    for (const QWidget* parent = w->parentWidget(); parent && !child->isWindow();
         child = parent, parent = parent->parentWidget())
        part &= QRect(w->mapFrom(parent, QPoint(0, 0)), parent->size());
    return part;
}

// A control of the program's own, as opposed to a part Qt builds inside a complex widget.
bool isOwnControl(const QWidget* w) {
    return !w->isWindow() && w->isVisible() && !w->objectName().isEmpty() &&
           !w->objectName().startsWith(QLatin1String("qt_"));
}

QString textOf(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->title();
    return {};
}

int textWidth(const QWidget* w, const QString& text) {
    return w->fontMetrics().size(Qt::TextShowMnemonic, text).width();
}

// What a control needs of its width for its text, and what it has (visible); nothing for a
// control without a caption or one whose caption is meant to wrap.
struct Room {
    int needed = 0;
    int available = 0;
};

std::optional<Room> roomOf(const QWidget* w) {
    const QString text = textOf(w);
    if (text.isEmpty())
        return std::nullopt;
    const int hidden = w->width() - visiblePart(w).width();
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->wordWrap())
            return std::nullopt; // its height is checked instead
        return Room{label->sizeHint().width(), w->width() - hidden};
    }
    if (auto* button = qobject_cast<const QPushButton*>(w)) {
        // The style draws the caption inside the contents rectangle (inside the frame); its own
        // minimum width for a push button is a wish, not a need.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.features = button->autoDefault() || button->isDefault()
                              ? QStyleOptionButton::AutoDefaultButton
                              : QStyleOptionButton::None;
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        int needed = textWidth(w, text);
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        return Room{needed, contents.width() - hidden};
    }
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
        return Room{w->sizeHint().width(), w->width() - hidden}; // indicator, gap and text
    if (auto* group = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = text;
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                           QStyle::SC_GroupBoxLabel, group);
        // The title keeps the same distance from the frame's right end as from its left.
        return Room{2 * label.x() + textWidth(w, text), w->width() - hidden};
    }
    return std::nullopt;
}

// Where a control paints, in its parent's coordinates, cut to what the parent shows: a label
// only where the ink of its text goes (the line box of a CJK font is taller than its glyphs),
// any other control all of it.
QRect paintedPlace(const QWidget* w) {
    QRect place = w->geometry();
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty())
            return {};
        if (!label->wordWrap()) {
            const QFontMetrics metrics = label->fontMetrics();
            const QRect box =
                QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                    label->sizeHint().boundedTo(label->size()), label->geometry());
            const int lineTop = box.top() + (box.height() - metrics.height()) / 2;
            const QRect ink = metrics.tightBoundingRect(label->text());
            place = QRect(box.left(), lineTop + metrics.ascent() + ink.top(), box.width(),
                          ink.height());
        }
    }
    return place & w->parentWidget()->rect();
}

QStringList misfits(const QWidget* window) {
    QStringList found;
    const auto describe = [](const QWidget* w) {
        return QStringLiteral("%1 \"%2\"").arg(nameOf(w), textOf(w));
    };
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (const QWidget* w : all) {
        if (!isOwnControl(w))
            continue;
        if (const std::optional<Room> room = roomOf(w); room && room->needed > room->available)
            found << QStringLiteral("%1 needs %2 px, has %3")
                         .arg(describe(w))
                         .arg(room->needed)
                         .arg(room->available);
        if (auto* label = qobject_cast<const QLabel*>(w);
            label && label->wordWrap() && !label->text().isEmpty()) {
            const int needed = label->heightForWidth(visiblePart(w).width());
            if (needed > visiblePart(w).height())
                found << QStringLiteral("%1 needs %2 px of height, has %3")
                             .arg(describe(w))
                             .arg(needed)
                             .arg(visiblePart(w).height());
        }
    }
    QList<const QWidget*> parents{window};
    for (const QWidget* w : all)
        parents << w;
    for (const QWidget* parent : parents) {
        QList<const QWidget*> siblings;
        for (const QObject* child : parent->children())
            if (child->isWidgetType() && isOwnControl(static_cast<const QWidget*>(child)))
                siblings << static_cast<const QWidget*>(child);
        for (qsizetype i = 0; i < siblings.size(); ++i)
            for (qsizetype j = i + 1; j < siblings.size(); ++j) {
                const QRect a = paintedPlace(siblings[i]);
                const QRect b = paintedPlace(siblings[j]);
                if (a.intersects(b))
                    found << QStringLiteral("%1 at (%2,%3 %4x%5) overlaps %6 at (%7,%8 %9x%10)")
                                 .arg(describe(siblings[i]))
                                 .arg(a.x())
                                 .arg(a.y())
                                 .arg(a.width())
                                 .arg(a.height())
                                 .arg(describe(siblings[j]))
                                 .arg(b.x())
                                 .arg(b.y())
                                 .arg(b.width())
                                 .arg(b.height());
            }
    }
    return found;
}

// The family a font falls back to for Chinese text.
QString chineseFamily(const QFont& font) {
    QTextLayout layout(QStringLiteral("设置"), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}

} // namespace

class CaptionFitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFontDatabase::families().contains(cjkFamily),
                 "fonts-wqy-zenhei is needed: the windows are measured in the font they ship with");
        OpenccTraditional converter;
        QVERIFY2(converter.isValid(), "OpenCC s2t is needed for the Traditional Chinese texts");
    }

    void captionsFit_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("language");
        for (const char* window : windowNames)
            for (const auto& [name, index] : languages)
                QTest::addRow("%s, %s", window, name) << QString::fromLatin1(window) << index;
    }

    void captionsFit() {
        QFETCH(QString, window);
        QFETCH(int, language);
        Program program;
        program.language.setIndex(language);
        const std::unique_ptr<QWidget> shown = program.open(window);
        QVERIFY(shown);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        // The Chinese captions must be measured in the CJK font, not in a stand-in without
        // their glyphs.
        const QString family = chineseFamily(shown->font());
        QVERIFY2(family == cjkFamily,
                 qPrintable(QStringLiteral("Chinese is drawn with %1").arg(family)));
        const QStringList found = misfits(shown.get());
        QVERIFY2(found.isEmpty(), qPrintable(QStringLiteral("%1:\n  %2")
                                                 .arg(QString::fromLatin1(QTest::currentDataTag()),
                                                      found.join(QStringLiteral("\n  ")))));
    }

    // A window switched from language to language is laid out as one opened in the language it
    // ends in: what a switch widens for one language it gives back for the next.
    void switchLaysOutAsFresh_data() {
        QTest::addColumn<QString>("window");
        for (const char* window : windowNames)
            QTest::newRow(window) << QString::fromLatin1(window);
    }

    void switchLaysOutAsFresh() {
        QFETCH(QString, window);
        Program program;
        program.language.setIndex(Language::English);
        const std::unique_ptr<QWidget> shown = program.open(window);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        for (const int index : {Language::Simplified, Language::English, Language::Traditional,
                                Language::Simplified}) {
            program.language.setIndex(index);
            program.relabel(shown.get(), window);
            Program fresh;
            fresh.language.setIndex(index);
            const std::unique_ptr<QWidget> expected = fresh.open(window);
            expected->show();
            QVERIFY(QTest::qWaitForWindowExposed(expected.get()));

            QStringList differences;
            if (shown->size() != expected->size())
                differences << QStringLiteral("window %1x%2, fresh %3x%4")
                                   .arg(shown->width())
                                   .arg(shown->height())
                                   .arg(expected->width())
                                   .arg(expected->height());
            const QList<QWidget*> got = shown->findChildren<QWidget*>();
            const QList<QWidget*> want = expected->findChildren<QWidget*>();
            QCOMPARE(got.size(), want.size());
            for (qsizetype i = 0; i < got.size(); ++i)
                if (isOwnControl(want[i]) && got[i]->geometry() != want[i]->geometry())
                    differences << QStringLiteral("%1 at (%2,%3 %4x%5), fresh (%6,%7 %8x%9)")
                                       .arg(nameOf(got[i]))
                                       .arg(got[i]->x())
                                       .arg(got[i]->y())
                                       .arg(got[i]->width())
                                       .arg(got[i]->height())
                                       .arg(want[i]->x())
                                       .arg(want[i]->y())
                                       .arg(want[i]->width())
                                       .arg(want[i]->height());
            QVERIFY2(differences.isEmpty(),
                     qPrintable(QStringLiteral("%1 switched to language %2:\n  %3")
                                    .arg(window)
                                    .arg(index)
                                    .arg(differences.join(QStringLiteral("\n  ")))));
        }
    }
};

QTEST_MAIN(CaptionFitTest)
#include "tst_caption_fit.moc"
