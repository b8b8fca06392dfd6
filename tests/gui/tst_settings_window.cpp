// The advanced settings window over a file registry and the real DNS settings of a network
// configuration (adapters held in memory): the load in four groups with defaults and wrong-type
// failures, the runtime settings, the hotkey calls, the captions, the layout without the rotation
// groups, the lock while connected, OK with the DNS action first, its five checks and the three
// save steps, and Cancel.
#include "netconf/netconf_journal.h"
#include "netconf/network_configuration.h"
#include "platform/linux/registry/file_registry.h"
#include "platform/linux/text/opencc_traditional.h"
#include "support/fake_ip_tables.h"
#include "support/language.h"
#include "support/recording_message_boxes.h"
#include "vpn/runtime_settings.h"
#include "windows/settings_window.h"

#include <QTemporaryDir>
#include <QtTest>
#include <QtWidgets>

using namespace vantor;
using vantor::test::FakeIpTables;

namespace {

// The braced names serve both as adapterName in the in-memory adapter table and as the argument of
// adapterSettingsKey, so the DNS code and the checks below reach the same registry keys. The
// interface names eth0 and vpn0 only fill the description.
const QString LocalAdapter = QStringLiteral("{11111111-1111-1111-1111-111111111111}");
const QString VpnAdapter = QStringLiteral("{22222222-2222-2222-2222-222222222222}");
// The window's own values live under this key of CurrentUser, while the DNS lists go to
// LocalMachine. A check that this key holds no values therefore stays true even after the DNS
// action has written its lists.
const QString Key = QStringLiteral("Software\\vpnclient");

// Builds one row of the fake adapter table with a single address and the mask 255.255.255.0. The
// caller decides with the last argument whether the adapter has a gateway.
AdapterRow adapterRow(const QString& name, const QString& interfaceName, const QString& address,
                      const QString& gateway) {
    AdapterRow row;
    row.adapterName = name;
    row.description = interfaceName;
    row.interfaceType = 6;
    row.addresses << AdapterAddress{address, QStringLiteral("255.255.255.0")};
    // An empty gateway leaves the list empty instead of adding an empty string to it; the VPN
    // adapter is built that way.
    if (!gateway.isEmpty())
        row.gateways << gateway;
    return row;
}

// Answers each message box; its first box presses OK again, as an impatient user would.
class PressingAgain : public RecordingMessageBoxes {
public:
    // What the first box does before it answers, normally a click on the OK button. Left empty,
    // the class behaves like its base.
    std::function<void()> again;
    Answer show(QWidget* parent, Icon icon, Buttons buttons, const QString& caption,
                const QString& text) override {
        // The callback is taken out of the member before it is called. If the press opens another
        // box, that nested show() finds nothing to call, so the recursion ends after one level.
        // The outer box is recorded only after the press returns, so a nested box would stand
        // before it in the list.
        if (auto press = std::exchange(again, nullptr))
            press();
        return RecordingMessageBoxes::show(parent, icon, buttons, caption, text);
    }
};

// A program run: the registry, the runtime settings, the hotkey calls, the DNS settings of a LAN
// adapter with the gateway 192.168.1.1 (static list 192.168.1.53) and a VPN adapter 10.8.0.6.
struct Program {
    // Puts the machine in the state a program run would find: adapters first, then the route, then
    // the recorded DNS list, then the hooks. No window exists yet, so a test can still change the
    // registry, the flags or the hooks before it calls open().
    Program() {
        tables.adapterTable.rows << adapterRow(LocalAdapter, QStringLiteral("eth0"),
                                               QStringLiteral("192.168.1.2"),
                                               QStringLiteral("192.168.1.1"))
                                 << adapterRow(VpnAdapter, QStringLiteral("vpn0"),
                                               QStringLiteral("10.8.0.6"), {});
        netconf.routes().reserveRoutes();
        netconf.routes().routerlist[0] = {QStringLiteral("203.0.113.7"),
                                          QStringLiteral("255.255.255.255"),
                                          QStringLiteral("192.168.1.1")};
        // The address returned here is the one in the VPN adapter's row. Change both together, or
        // the client address no longer belongs to any adapter in the table.
        netconf.dns().setClientAddressSource([] { return QStringLiteral("10.8.0.6"); });
        // The static list has to be in the registry before getlocaldns() runs, since dnsOptions
        // later expects the restore option to bring back exactly this value.
        setNameServer(LocalAdapter, QStringLiteral("192.168.1.53"));
        netconf.dns().getlocaldns();
        // Records the key code in hexadecimal without a prefix and with small letters, so F9 with
        // the code 120 gives "set 78" and F12 with the code 123 gives "set 7b".
        hooks.setHotKey = [this](quint16 key) {
            hotkeyCalls << QStringLiteral("set %1").arg(key, 0, 16);
        };
        hooks.releaseHotkey = [this] { hotkeyCalls << QStringLiteral("release"); };
        // Both lambdas read the member when they are called, so a test can set connected or
        // rotationFlag after construction. They capture this, so a Program has to stay where it
        // was built; its QTemporaryDir already makes it impossible to copy.
        hooks.connected = [this] { return connected; };
        hooks.rotationFlag = [this] { return rotationFlag; };
        hooks.dns = settingsDnsOf(netconf.dns());
    }

    // The braces fill the context by position, so the order here has to follow the order of the
    // fields in SettingsWindowContext.
    SettingsWindowContext context() {
        return {language, title, messages, registry, runtime, hooks};
    }
    // Each call builds a new window over the same registry and runtime settings, which is how the
    // tests stand for closing and reopening it. The load is done when this returns, without
    // show(). Declare the window after its Program, so that it is destroyed first, while the hooks
    // still point to a living object.
    std::unique_ptr<TForm7> open() { return std::make_unique<TForm7>(context()); }

    // Writes straight to the registry, past the window's checks, so a test can store a value below
    // the minimum or of the wrong type. It has to run before open(), which does the load.
    void put(const QString& name, const RegistryValue& value) {
        registry.createKey(RegistryRoot::CurrentUser, Key);
        registry.setValue(RegistryRoot::CurrentUser, Key, name, value);
    }
    // A missing value comes back as an empty optional, which is unequal to any RegistryValue, so a
    // comparison fails both for a wrong value and for none. Code that reads through the arrow
    // first needs to know that the value was saved.
    std::optional<RegistryValue> stored(const QString& name) const {
        return registry.value(RegistryRoot::CurrentUser, Key, name);
    }
    void setNameServer(const QString& adapter, const QString& list) {
        registry.createKey(RegistryRoot::LocalMachine, adapterSettingsKey(adapter));
        registry.setValue(RegistryRoot::LocalMachine, adapterSettingsKey(adapter),
                          QStringLiteral("NameServer"), RegistryValue::string(list));
    }
    // The text "(none)" keeps an adapter that never got a list apart from one whose list is empty.
    QString nameServer(const QString& adapter) const {
        const auto value = registry.value(RegistryRoot::LocalMachine, adapterSettingsKey(adapter),
                                          QStringLiteral("NameServer"));
        return value ? value->text : QStringLiteral("(none)");
    }
    // The texts stand in the order in which the boxes were recorded, so comparing the whole list
    // also proves that no further box appeared.
    QStringList texts() const {
        QStringList shown;
        for (const ShownMessageBox& box : messages.shown)
            shown << box.text;
        return shown;
    }

    // Members are built in this order and destroyed in reverse. The registry needs the path of the
    // directory, netconf needs tables and registry, and language needs converter, so each has to
    // stay below what it uses. The directory goes last, after the registry over it is gone.
    QTemporaryDir directory;
    FileRegistry registry{directory.path()};
    FakeIpTables tables;
    NetworkConfiguration netconf{tables, registry};
    OpenccTraditional converter;
    Language language{converter};
    // Expected as the caption of the warning boxes; okChecks compares against this member and not
    // against a literal.
    QString title = QStringLiteral("Vantor v6.0");
    PressingAgain messages;
    RuntimeSettings runtime;
    QStringList hotkeyCalls;
    bool connected = false;
    // With "2" the automatic-change and hotkey groups are visible. Tests that need the other
    // layout change it before open().
    QString rotationFlag = QStringLiteral("2");
    SettingsWindowHooks hooks;
};

// Lays nine fields out in a fixed order so that one comparison covers them: three of the automatic
// change, three of the hotkey, two of the redial and the tray flag. A flag reads "2" for on, "1"
// for off and is empty when its group was not loaded. The kill switch is not in the list and has
// its own test.
QStringList runtimeOf(const RuntimeSettings& r) {
    return {r.aclcheck,         r.acltime,     r.acldelcheck, r.shortcutkeycheck, r.shortcutname,
            r.shortcutdelcheck, r.redialcheck, r.redialtime,  r.taskmincheck};
}

} // namespace

// Each test builds its own Program, so no registry value, recorded box or hotkey call passes from
// one test to the next. Most follow one path: prepare the registry, open the window, change its
// controls, click OK or Cancel, then compare the registry, the runtime settings, the boxes and the
// hotkey calls.
class SettingsWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no key the window shows the design values and the tray minimisation on, and the load
    // creates the key empty.
    void defaultsWithoutKey() {
        Program p;
        const auto window = p.open();
        QVERIFY(!window->shortcutkeycheck->isChecked());
        QCOMPARE(window->shortcutname->currentText(), QStringLiteral("F6"));
        QVERIFY(!window->aclcheck->isChecked());
        QCOMPARE(window->acltime->text(), QStringLiteral("180"));
        QVERIFY(!window->redialcheck->isChecked());
        QCOMPARE(window->redialtime->text(), QStringLiteral("30"));
        QVERIFY(window->taskmincheck->isChecked());
        QVERIFY(!window->acldelcheck->isChecked());
        QVERIFY(!window->shortcutdelcheck->isChecked());
        QVERIFY(window->sRadioButton1->isChecked());
        QCOMPARE(window->shortcutname->count(), 9);
        QVERIFY(window->shortcutname->isEditable());
        QVERIFY(p.registry.keyExists(RegistryRoot::CurrentUser, Key));
        // The load writes none of the defaults it shows. Other tests rely on this: an empty key
        // after a refused OK or a Cancel proves that nothing was saved.
        QVERIFY(p.registry.valueNames(RegistryRoot::CurrentUser, Key).isEmpty());
        // Intervals and the hotkey name are only taken while their flag is on.
        QCOMPARE(runtimeOf(p.runtime), (QStringList{"1", "", "1", "1", "", "1", "1", "", "2"}));
        // The load calls the release even when the hotkey is off and none was registered in this
        // run.
        QCOMPARE(p.hotkeyCalls, QStringList{"release"});
    }

    // Stored values load unchanged, below their minimum included; the connection then does not
    // arm the automatic change.
    void storedValuesLoad() {
        Program p;
        p.put("aclcheck", RegistryValue::dword(1));
        // 20 is below the 30 seconds that OK demands; the load does not apply that limit.
        p.put("acltime", RegistryValue::string("20"));
        p.put("acldelcheck", RegistryValue::dword(1));
        p.put("shortcutkeycheck", RegistryValue::dword(1));
        p.put("shortcutname", RegistryValue::string("F9"));
        // A flag is on for any number but zero: the 7 arrives in the runtime settings as "2", just
        // as a 1 does.
        p.put("shortcutdelcheck", RegistryValue::dword(7));
        p.put("redialtime", RegistryValue::string("45"));
        p.put("taskmincheck", RegistryValue::dword(0));
        const auto window = p.open();
        QCOMPARE(window->acltime->text(), QStringLiteral("20"));
        QCOMPARE(window->shortcutname->currentText(), QStringLiteral("F9"));
        // redialtime is read only while redial is on.
        QCOMPARE(window->redialtime->text(), QStringLiteral("30"));
        QVERIFY(!window->taskmincheck->isChecked());
        QCOMPARE(runtimeOf(p.runtime), (QStringList{"2", "20", "2", "2", "F9", "2", "1", "", "1"}));
        // With the feature on but 20 seconds stored there is no interval at all, rather than one
        // raised to the minimum.
        QVERIFY(!autoChangeIntervalMs(p.runtime));
        // The release comes before the registration, so a key registered earlier is given up
        // first. 78 is the hexadecimal code of F9.
        QCOMPARE(p.hotkeyCalls, (QStringList{"release", "set 78"}));
    }

    // A value of the wrong type ends its group only; the other groups still load.
    void wrongTypeEndsItsGroup_data() {
        QTest::addColumn<QString>("badValue");
        QTest::addColumn<QStringList>("runtime");
        QTest::addColumn<QStringList>("hotkeyCalls");
        // The bad value is the last one of the hotkey group, yet the flag and the name, both
        // valid, stay empty too. The group fills its fields only when all of its values could be
        // read, and it makes no hotkey call, not even the release.
        QTest::newRow("shortcutdelcheck")
            << "shortcutdelcheck" << QStringList{"2", "35", "2", "", "", "", "1", "", "2"}
            << QStringList{};
        // The three fields of the automatic change stay empty while the hotkey group still loads
        // and registers END, whose code is 23 in hexadecimal.
        QTest::newRow("aclcheck") << "aclcheck"
                                  << QStringList{"", "", "", "2", "END", "1", "1", "", "2"}
                                  << QStringList{"release", "set 23"};
        // Here both redial fields are empty. With a readable flag that is off, the first of them
        // would be "1", as in the other rows.
        QTest::newRow("redialcheck")
            << "redialcheck" << QStringList{"2", "35", "2", "2", "END", "1", "", "", "2"}
            << QStringList{"release", "set 23"};
        QTest::newRow("taskmincheck")
            << "taskmincheck" << QStringList{"2", "35", "2", "2", "END", "1", "1", "", ""}
            << QStringList{"release", "set 23"};
    }
    void wrongTypeEndsItsGroup() {
        QFETCH(QString, badValue);
        QFETCH(QStringList, runtime);
        QFETCH(QStringList, hotkeyCalls);
        Program p;
        p.put("aclcheck", RegistryValue::dword(1));
        p.put("acltime", RegistryValue::string("35"));
        p.put("acldelcheck", RegistryValue::dword(1));
        p.put("shortcutkeycheck", RegistryValue::dword(1));
        p.put("shortcutname", RegistryValue::string("END"));
        // Written last, so for aclcheck and shortcutdelcheck it replaces or joins values of a
        // group that is otherwise valid. The text "1" would be a sensible flag; only its type,
        // string instead of number, makes the load stop.
        p.put(badValue, RegistryValue::string("1"));
        const auto window = p.open();
        QCOMPARE(runtimeOf(p.runtime), runtime);
        QCOMPARE(p.hotkeyCalls, hotkeyCalls);
    }

    void captions_data() {
        QTest::addColumn<int>("languageIndex");
        // The expected texts are matched by position with the list built in captions(), so a new
        // caption has to be added to both at the same place.
        QTest::addColumn<QStringList>("texts"); // title, sGroupBox1, sLabel1, sLabel3, sButton1,
                                                // sRadioButton5, taskmincheck
        QTest::newRow("Simplified") << int(Language::Simplified)
                                    << QStringList{"高级设置",
                                                   "自动换IP",
                                                   "时间间隔为：",
                                                   "重拨间隔时间：",
                                                   "确认",
                                                   "设置为安全DNS(114.114.114.119,114.114.115.119)",
                                                   "连接成功后最小化到任务栏"};
        QTest::newRow("English") << int(Language::English)
                                 << QStringList{"Advanced settings",
                                                "Auto Change IP setting",
                                                "Interval:",
                                                "redial interval:",
                                                "OK",
                                                "Set to security DNS(114.114.114.119,"
                                                "114.114.115.119)",
                                                "Minimized to the tray After successful"};
        // The Traditional labels end in an ASCII colon where the Simplified ones have the
        // full-width colon. The comparison is exact, so the two sets must not be aligned by hand.
        QTest::newRow("Traditional")
            << int(Language::Traditional)
            << QStringList{"高級設置",
                           "自動換IP",
                           "時間間隔爲:",
                           "重撥間隔時間:",
                           "確認",
                           "設置爲安全DNS(114.114.114.119,114.114.115.119)",
                           "連接成功後最小化到任務欄"};
    }
    void captions() {
        QFETCH(int, languageIndex);
        QFETCH(QStringList, texts);
        Program p;
        const auto window = p.open();
        // The window is first shown in another language than the one under test: Simplified for
        // the English row, English for the others. Captions set only once, at construction or at
        // the first show, would then fail the comparison.
        p.language.setIndex(languageIndex == Language::English ? Language::Simplified
                                                               : Language::English);
        window->show();
        window->hide();
        // The switch happens while the window is hidden, so the captions have to be right at the
        // next show().
        p.language.setIndex(languageIndex);
        window->show();
        QCOMPARE(
            (QStringList{window->windowTitle(), window->sGroupBox1->title(),
                         window->sLabel1->text(), window->sLabel3->text(), window->sButton1->text(),
                         window->sRadioButton5->text(), window->taskmincheck->text()}),
            texts);
        // The hints are the same in every language.
        QVERIFY(window->sRadioButton5->toolTip().startsWith(QStringLiteral("此DNS拦截钓鱼")));
        QCOMPARE(window->redialtime->placeholderText(), QStringLiteral("30"));
    }

    // Without the rotation feature the automatic-change and hotkey groups are hidden and the gap
    // closed; what was loaded stays in force.
    // Where the session gives no system-wide key, the hotkey group names the command a desktop's
    // own shortcut settings can bind; elsewhere it says nothing more.
    void hotkeyNotice_data() {
        QTest::addColumn<int>("available"); // -1: the hook is not set
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("shown");
        // The language indexes are plain numbers here: 2 goes with the English text and 1 with the
        // Chinese one.
        QTest::newRow("no hotkey, English")
            << 0 << 2
            << QStringLiteral("No hotkey in this session: bind vantor --change-line in the "
                              "desktop's keyboard shortcuts");
        QTest::newRow("no hotkey, Chinese")
            << 0 << 1
            << QStringLiteral("本会话不支持热键：请在桌面的快捷键设置中绑定 vantor --change-line");
        // An empty text stands for a hidden notice. A session that has hotkeys and a window whose
        // hook was never set both have to end there.
        QTest::newRow("hotkey") << 1 << 2 << QString();
        QTest::newRow("not asked") << -1 << 2 << QString();
    }
    void hotkeyNotice() {
        QFETCH(int, available);
        QFETCH(int, languageIndex);
        QFETCH(QString, shown);
        Program p;
        p.language.setIndex(languageIndex);
        // The hook has to be in place before open(), which hands the hooks to the window. The row
        // with -1 leaves it unset, so the window must cope with an empty function.
        if (available >= 0)
            p.hooks.hotkeyAvailable = [available] { return available == 1; };
        const auto window = p.open();
        window->show();
        // isVisible() is true only when the window itself is shown too, so without the show()
        // above this check would fail for the two rows that expect a notice.
        QCOMPARE(window->hotkeyNotice->isVisible(), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(window->hotkeyNotice->text(), shown);
    }

    void rotationFlagLayout_data() {
        QTest::addColumn<QString>("flag");
        // Only "2" shows the two rotation groups; "1" and a missing flag are treated alike.
        QTest::newRow("flag 2") << "2";
        QTest::newRow("flag 1") << "1";
        QTest::newRow("no flag") << "";
    }
    void rotationFlagLayout() {
        QFETCH(QString, flag);
        Program p;
        p.rotationFlag = flag;
        p.put("aclcheck", RegistryValue::dword(1));
        p.put("acltime", RegistryValue::string("60"));
        // The places with every group shown, once the columns have taken the captions' width.
        Program full;
        // Set explicitly although it is the default, because the places measured here are the
        // reference for the three rows.
        full.rotationFlag = QStringLiteral("2");
        const auto reference = full.open();
        reference->show();
        // The geometry is taken after show(), when the layout has settled. Read earlier, the
        // reference would not match the widths of the window under test.
        const QRect g1 = reference->sGroupBox1->geometry(), g3 = reference->sGroupBox3->geometry(),
                    g4 = reference->sGroupBox4->geometry(), g5 = reference->sGroupBox5->geometry();
        const auto window = p.open();
        window->show();
        const bool shown = flag == QLatin1String("2");
        QCOMPARE(window->sGroupBox1->isVisible(), shown);
        QCOMPARE(window->sGroupBox2->isVisible(), shown);
        if (shown) {
            QCOMPARE(window->sGroupBox3->geometry(), g3);
            QCOMPARE(window->sGroupBox4->geometry(), g4);
            QCOMPARE(window->sGroupBox5->geometry(), g5);
        } else {
            // The remaining groups move into the places left free: group 4 goes up to the row of
            // group 3, group 3 goes to the left column of group 1 in its own row, and group 5 goes
            // up to the top row of group 1. Only the positions are compared here, while the full
            // layout compares sizes as well.
            QCOMPARE(window->sGroupBox4->pos(), QPoint(g4.x(), g3.y()));
            QCOMPARE(window->sGroupBox3->pos(), QPoint(g1.x(), g3.y()));
            QCOMPARE(window->sGroupBox5->pos(), QPoint(g5.x(), g1.y()));
            // Nothing overlaps once the gap is closed.
            const QWidget* visible[] = {window->sGroupBox3, window->sGroupBox4, window->sGroupBox5};
            // Compares each group with the two others; a group always intersects itself, hence the
            // a == b.
            for (const QWidget* a : visible)
                for (const QWidget* b : visible)
                    QVERIFY(a == b || !a->geometry().intersects(b->geometry()));
        }
        // Hiding the group does not switch the feature off: the flag and the interval of 60
        // seconds are in the runtime settings for all three flags.
        QCOMPARE(p.runtime.aclcheck, QStringLiteral("2"));
        QCOMPARE(p.runtime.acltime, QStringLiteral("60"));
    }

    // While connected only the DNS group can be changed; OK still checks the disabled intervals.
    void lockWhileConnected() {
        Program p;
        // Set before open(), so that the window finds the connection up from the start.
        p.connected = true;
        p.put("aclcheck", RegistryValue::dword(1));
        p.put("acltime", RegistryValue::string("20"));
        const auto window = p.open();
        window->show();
        for (QGroupBox* group :
             {window->sGroupBox1, window->sGroupBox2, window->sGroupBox3, window->sGroupBox4}) {
            QVERIFY(!group->isEnabled());
            // Goes through the children one by one, so a control that stays usable inside a locked
            // group is reported by its object name.
            for (QWidget* control : group->findChildren<QWidget*>())
                QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        }
        // Labels are compared by colour as well, since they have no other sign of being locked
        // than the colour of their text.
        for (QLabel* label : {window->sLabel1, window->sLabel2, window->sLabel3, window->sLabel4})
            QCOMPARE(label->palette().color(QPalette::WindowText), window->inactiveBorderColour());
        QVERIFY(window->sGroupBox5->isEnabled());
        QVERIFY(window->sRadioButton3->isEnabled());
        QVERIFY(window->dnsiptxt->isEnabled());
        window->sRadioButton3->setChecked(true);
        window->sButton1->click();
        // The stored 20 seconds fail the minimum of 30 although the user cannot edit the field
        // while connected. The warning keeps the window open, but the DNS change of the same click
        // stays.
        QCOMPARE(p.texts(), QStringList{"间隔时间不能小于30秒"});
        QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("8.8.8.8,8.8.4.4"));
        QVERIFY(window->isVisible());

        // A second run without a connection shows that the lock comes from the connected hook and
        // not from the design of the window.
        Program idle;
        const auto free = idle.open();
        free->show();
        QVERIFY(free->sGroupBox1->isEnabled() && free->acltime->isEnabled());
    }

    // The checks in order, after the DNS action: the first failure shows its warning, nothing is
    // stored and the window stays open.
    void okChecks_data() {
        QTest::addColumn<bool>("acl");
        QTest::addColumn<QString>("acltime");
        QTest::addColumn<bool>("redial");
        QTest::addColumn<QString>("redialtime");
        QTest::addColumn<QString>("message"); // empty: stored and closed
        // Both intervals are valid in this row, so only the check for two features at once can
        // produce the warning.
        QTest::newRow("both features") << true << "60" << true << "30"
                                       << "自动换IP和自动重拨不能同时启用";
        // The interval is checked although its feature is off, because OK stores it in either
        // case.
        QTest::newRow("interval empty") << false << "" << false << "30"
                                        << "间隔时间不能为空";
        QTest::newRow("interval 29, feature off") << false << "29" << false << "30"
                                                  << "间隔时间不能小于30秒";
        // The limit itself is accepted: 29 is refused in the row above and 30 is stored.
        QTest::newRow("interval 30") << true << "30" << false << "30"
                                     << "";
        QTest::newRow("redial empty") << false << "180" << true << ""
                                      << "自动重拨间隔时间不能为空";
        QTest::newRow("redial 14, feature off") << false << "180" << false << "14"
                                                << "自动重拨间隔时间不能小于15秒";
        // The redial has its own lower limit: 14 is refused in the row above and 15 is stored.
        QTest::newRow("redial 15") << false << "180" << true << "15"
                                   << "";
        QTest::newRow("interval of letters") << false << "abc" << false << "30"
                                             << "“abc”不是有效的整数秒数";
        // The text is not trimmed before it is judged, so a blank in front of a valid 60 is enough
        // to refuse it.
        QTest::newRow("interval with a blank") << false << " 60" << false << "30"
                                               << "“ 60”不是有效的整数秒数";
        // Spaces count as text: the message names them as no number and does not say that the
        // interval is empty.
        QTest::newRow("interval of spaces") << false << "   " << false << "30"
                                            << "“   ”不是有效的整数秒数";
        // The digits are fine, but the value is beyond 2147483647, the largest 32-bit integer. It
        // has to be refused like letters and must not wrap round to some smaller interval.
        QTest::newRow("interval too large for a number") << false << "99999999999" << false << "30"
                                                         << "“99999999999”不是有效的整数秒数";
        // A number followed by a letter is refused as a whole and not read as 1.
        QTest::newRow("redial of letters") << false << "180" << false << "1x"
                                           << "“1x”不是有效的整数秒数";
    }
    void okChecks() {
        QFETCH(bool, acl);
        QFETCH(QString, acltime);
        QFETCH(bool, redial);
        QFETCH(QString, redialtime);
        QFETCH(QString, message);
        Program p;
        const auto window = p.open();
        window->show();
        window->aclcheck->setChecked(acl);
        window->acltime->setText(acltime);
        window->redialcheck->setChecked(redial);
        window->redialtime->setText(redialtime);
        // Chosen in each row, so that the two name server checks below can show that the DNS
        // action ran whether or not the settings were accepted.
        window->sRadioButton3->setChecked(true);
        window->sButton1->click();
        // The DNS action ran first, whatever the checks say.
        QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("8.8.8.8,8.8.4.4"));
        QCOMPARE(p.nameServer(VpnAdapter), QStringLiteral("8.8.8.8,8.8.4.4"));
        if (!message.isEmpty()) {
            QCOMPARE(p.texts(), QStringList{message});
            QCOMPARE(p.messages.shown[0].icon, MessageBoxes::Icon::Warning);
            QCOMPARE(p.messages.shown[0].caption, p.title);
            QVERIFY(window->isVisible());
            QVERIFY(p.registry.valueNames(RegistryRoot::CurrentUser, Key).isEmpty());
            return;
        }
        QVERIFY(p.messages.shown.isEmpty());
        QVERIFY(!window->isVisible());
        // The intervals are stored as the text that was typed. Reading through the optional is
        // possible here because the refused rows have already returned.
        QCOMPARE(p.stored("acltime")->text, acltime);
        QCOMPARE(p.stored("redialtime")->text, redialtime);
    }

    // The English message of a text that is no whole number names the text.
    void notANumberInEnglish() {
        Program p;
        p.language.setIndex(Language::English);
        const auto window = p.open();
        // The redial is off and acltime keeps its valid 180, so the redial check is the one that
        // answers.
        window->redialtime->setText(QStringLiteral("ten"));
        window->sButton1->click();
        QCOMPARE(p.texts(), QStringList{"'ten' is not a valid whole number of seconds"});
    }

    // OK writes the nine values with their types, in both states of their features, fills the
    // runtime settings and registers or releases the hotkey; the next opening shows them.
    void saveAndReload() {
        Program p;
        {
            const auto window = p.open();
            window->show();
            // The hotkey and the automatic change are switched on and the redial stays off, so one
            // save covers both states of a feature without breaking the rule against the last two
            // together.
            window->shortcutkeycheck->setChecked(true);
            window->shortcutname->setEditText(QStringLiteral("HOME"));
            window->shortcutdelcheck->setChecked(true);
            window->aclcheck->setChecked(true);
            window->acltime->setText(QStringLiteral("90"));
            window->redialtime->setText(QStringLiteral("20"));
            window->taskmincheck->setChecked(false);
            // Drops the release made by the load, so that the list compared below holds only the
            // calls of the save.
            p.hotkeyCalls.clear();
            window->sButton1->click();
            QVERIFY(!window->isVisible());
        }
        // Flags are stored as numbers 0 or 1, names and intervals as strings. The load depends on
        // these types, since a value of another type ends its group.
        QCOMPARE(p.stored("shortcutkeycheck"), RegistryValue::dword(1));
        QCOMPARE(p.stored("shortcutname"), RegistryValue::string("HOME"));
        QCOMPARE(p.stored("shortcutdelcheck"), RegistryValue::dword(1));
        QCOMPARE(p.stored("aclcheck"), RegistryValue::dword(1));
        QCOMPARE(p.stored("acltime"), RegistryValue::string("90"));
        QCOMPARE(p.stored("acldelcheck"), RegistryValue::dword(0));
        QCOMPARE(p.stored("redialcheck"), RegistryValue::dword(0));
        QCOMPARE(p.stored("redialtime"), RegistryValue::string("20"));
        QCOMPARE(p.stored("taskmincheck"), RegistryValue::dword(0));
        // The redial time is empty here although "20" was just stored: the registry keeps the
        // text, but the runtime settings take it only with the redial on.
        QCOMPARE(runtimeOf(p.runtime),
                 (QStringList{"2", "90", "1", "2", "HOME", "2", "1", "", "1"}));
        QCOMPARE(p.hotkeyCalls, (QStringList{"release", "set 24"}));
        // 90 seconds give 100000 milliseconds, which is 90 x 1000 and 10000 more.
        QCOMPARE(autoChangeIntervalMs(p.runtime), std::optional<int>(100000));

        const auto again = p.open();
        QVERIFY(again->shortcutkeycheck->isChecked());
        QCOMPARE(again->shortcutname->currentText(), QStringLiteral("HOME"));
        QCOMPARE(again->acltime->text(), QStringLiteral("90"));
        QCOMPARE(again->redialtime->text(), QStringLiteral("30")); // redial off: design text
        QVERIFY(!again->taskmincheck->isChecked());
    }

    // The kill switch: on without a stored value, stored like the other flags, read back, and
    // in force for the connection at once.
    void killSwitchPreference() {
        Program p;
        {
            const auto window = p.open();
            QVERIFY(window->killswitchcheck->isChecked());
            QCOMPARE(p.runtime.killswitchcheck, QStringLiteral("2"));
            window->show();
            QCOMPARE(window->killswitchcheck->text(),
                     QStringLiteral("连接和换线时阻止VPN之外的流量"));
            window->killswitchcheck->setChecked(false);
            window->sButton1->click();
        }
        QCOMPARE(p.stored("killswitchcheck"), RegistryValue::dword(0));
        QCOMPARE(p.runtime.killswitchcheck, QStringLiteral("1"));
        // The registry holds 0 and the runtime setting "1" for off. killSwitchOn() is the question
        // the connection asks, so it is checked apart from the raw text.
        QVERIFY(!killSwitchOn(p.runtime));
        const auto again = p.open();
        QVERIFY(!again->killswitchcheck->isChecked());
        Program english;
        english.language.setIndex(Language::English);
        const auto shown = english.open();
        shown->show();
        QCOMPARE(
            shown->killswitchcheck->text(),
            QStringLiteral("Block traffic outside the VPN while connecting and changing lines"));
        // A value of the wrong type ends the group: the connection keeps the switch on.
        Program bad;
        bad.put("killswitchcheck", RegistryValue::string("no"));
        // The window is destroyed at the end of this statement. The runtime settings belong to the
        // Program and keep what the load left in them.
        bad.open();
        QVERIFY(killSwitchOn(bad.runtime));
    }

    // Hotkey names: one of the nine registers its key, any other text is stored as typed and
    // registers nothing; unchecking releases.
    void hotkeyChoices_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("calls");
        // The registration replaces what was there: first the release, then the key with its
        // hexadecimal code.
        QTest::newRow("END") << true << "END" << QStringList{"release", "set 23"};
        QTest::newRow("F12") << true << "F12" << QStringList{"release", "set 7b"};
        // A name outside the nine makes no hotkey call at all, not even the release that an
        // unchecked box causes.
        QTest::newRow("F5 typed") << true << "F5" << QStringList{};
        // Names are compared with their case, so "home" is not HOME.
        QTest::newRow("home in small letters") << true << "home" << QStringList{};
        QTest::newRow("unchecked") << false << "F7" << QStringList{"release"};
    }
    void hotkeyChoices() {
        QFETCH(bool, enabled);
        QFETCH(QString, name);
        QFETCH(QStringList, calls);
        Program p;
        const auto window = p.open();
        p.hotkeyCalls.clear();
        window->shortcutkeycheck->setChecked(enabled);
        window->shortcutname->setEditText(name);
        window->sButton1->click();
        QCOMPARE(p.hotkeyCalls, calls);
        // The name is stored in each row, also when it registers nothing or the box is unchecked.
        // The runtime settings hold it only while the box is checked, even if no key goes with it.
        QCOMPARE(p.stored("shortcutname"), RegistryValue::string(name));
        QCOMPARE(p.runtime.shortcutkeycheck, enabled ? QStringLiteral("2") : QStringLiteral("1"));
        QCOMPARE(p.runtime.shortcutname, enabled ? name : QString());
    }

    // The DNS options: restore before any change does nothing, restore after one puts the
    // recorded static list back, custom takes the text as typed and refuses an empty one.
    void dnsOptions() {
        Program p;
        {
            const auto window = p.open();
            // Option 2 is the restore. With no change made before, it must not write anything: the
            // LAN list stays and the VPN adapter still has no list of its own.
            window->sRadioButton2->setChecked(true);
            window->sButton1->click();
            QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("192.168.1.53"));
            QCOMPARE(p.nameServer(VpnAdapter), QStringLiteral("(none)"));
        }
        {
            const auto window = p.open();
            window->show();
            window->sRadioButton6->setChecked(true);
            window->dnsiptxt->clear();
            // Both features are switched on so that the checks would have something to complain
            // about. One message about the empty DNS text then proves that a refused DNS action
            // ends OK before they run.
            window->aclcheck->setChecked(true);
            window->redialcheck->setChecked(true);
            window->sButton1->click();
            // Only the DNS message: the checks did not run.
            QCOMPARE(p.texts(), QStringList{"DNS IP不能为空"});
            QVERIFY(window->isVisible());
            QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("192.168.1.53"));
            window->dnsiptxt->setText(QStringLiteral("1.1.1.1,9.9.9.9"));
            // Without this the second OK would stop at the warning against both features.
            window->redialcheck->setChecked(false);
            window->sButton1->click();
            QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("1.1.1.1,9.9.9.9"));
            QCOMPARE(p.nameServer(VpnAdapter), QStringLiteral("1.1.1.1,9.9.9.9"));
        }
        // Two more changes on top of the custom list, each from a fresh window. The restore below
        // then has to bring back the list from before the first change, not the one before the
        // last.
        for (QRadioButton* TForm7::*option : {&TForm7::sRadioButton4, &TForm7::sRadioButton5}) {
            const auto window = p.open();
            QVERIFY(window->sRadioButton1->isChecked()); // keep, at every opening
            (window.get()->*option)->setChecked(true);
            window->sButton1->click();
        }
        // Option 5 ran last, so its list is the one that stands.
        QCOMPARE(p.nameServer(VpnAdapter), QStringLiteral("114.114.114.119,114.114.115.119"));
        const auto window = p.open();
        window->sRadioButton2->setChecked(true);
        window->sButton1->click();
        QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("192.168.1.53"));
    }

    // Cancel stores nothing and leaves the runtime settings as the load gave them.
    void cancel() {
        Program p;
        const auto window = p.open();
        window->show();
        // Taken after the load, since opening the window already fills the runtime settings.
        const QStringList loaded = runtimeOf(p.runtime);
        // One change in the settings and one in the DNS group, so that Cancel has something to
        // drop in both.
        window->aclcheck->setChecked(true);
        window->sRadioButton3->setChecked(true);
        window->sButton2->click();
        QVERIFY(!window->isVisible());
        QCOMPARE(runtimeOf(p.runtime), loaded);
        QVERIFY(p.registry.valueNames(RegistryRoot::CurrentUser, Key).isEmpty());
        QCOMPARE(p.nameServer(LocalAdapter), QStringLiteral("192.168.1.53"));
    }

    // A second OK while the first one waits on its message does nothing.
    void secondOkWhileWaiting() {
        Program p;
        const auto window = p.open();
        window->aclcheck->setChecked(true);
        window->redialcheck->setChecked(true);
        // The press comes from inside show(), while the click handler of the first OK is still on
        // the stack. Handled a second time, the same two checked boxes would give the same warning
        // again, and texts() would hold it twice.
        p.messages.again = [&] { window->sButton1->click(); };
        window->sButton1->click();
        QCOMPARE(p.texts(), QStringList{"自动换IP和自动重拨不能同时启用"});
    }
};

QTEST_MAIN(SettingsWindowTest)
#include "tst_settings_window.moc"
