// The settings window's controls, captions and the layout of each show.
#include "windows/settings_window.h"

#include "support/global_hotkey.h"
#include "support/language.h"
#include "windows/message_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>

namespace vantor {

const QString TForm7::registryKey = QStringLiteral("Software\\vpnclient");

namespace {

template <class W> W* placed(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

} // namespace

TForm7::TForm7(const SettingsWindowContext& context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      m_context(context) {
    setObjectName(QStringLiteral("Form7"));
    buildControls();
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - rect().center());
    FormCreate();
}

void TForm7::buildControls() {
    setFixedSize(designSize);
    // Design layout: automatic change and hotkey on top; DNS below left, redial and other
    // stacked below right.
    sGroupBox1 = placed(new QGroupBox(this), "sGroupBox1", 8, 8, 340, 116);
    aclcheck = placed(new QCheckBox(sGroupBox1), "aclcheck", 12, 20, 300, 20);
    sLabel1 = placed(new QLabel(sGroupBox1), "sLabel1", 12, 50, 110, 20);
    acltime = placed(new QLineEdit(QStringLiteral("180"), sGroupBox1), "acltime", 124, 48, 80, 21);
    sLabel2 = placed(new QLabel(sGroupBox1), "sLabel2", 212, 50, 80, 20);
    acldelcheck = placed(new QCheckBox(sGroupBox1), "acldelcheck", 12, 82, 320, 20);

    sGroupBox2 = placed(new QGroupBox(this), "sGroupBox2", 356, 8, 300, 116);
    shortcutkeycheck = placed(new QCheckBox(sGroupBox2), "shortcutkeycheck", 12, 20, 280, 20);
    shortcutname = placed(new QComboBox(sGroupBox2), "shortcutname", 12, 48, 120, 22);
    shortcutname->setEditable(true);
    shortcutname->addItems(hotkeyNames());
    shortcutname->setCurrentIndex(0);
    shortcutname->setInsertPolicy(QComboBox::NoInsert);
    shortcutdelcheck = placed(new QCheckBox(sGroupBox2), "shortcutdelcheck", 12, 82, 280, 20);
    hotkeyNotice = placed(new QLabel(sGroupBox2), "hotkeyNotice", 138, 42, 156, 40);
    hotkeyNotice->setWordWrap(true);
    QFont small = hotkeyNotice->font();
    small.setPixelSize(10);
    hotkeyNotice->setFont(small);
    hotkeyNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hotkeyNotice->setVisible(m_context.hooks.hotkeyAvailable && !m_context.hooks.hotkeyAvailable());

    sGroupBox3 = placed(new QGroupBox(this), "sGroupBox3", 356, 132, 300, 64);
    redialcheck = placed(new QCheckBox(sGroupBox3), "redialcheck", 12, 18, 280, 20);
    sLabel3 = placed(new QLabel(sGroupBox3), "sLabel3", 12, 40, 110, 20);
    redialtime =
        placed(new QLineEdit(QStringLiteral("30"), sGroupBox3), "redialtime", 124, 38, 80, 21);
    redialtime->setPlaceholderText(QStringLiteral("30"));
    sLabel4 = placed(new QLabel(sGroupBox3), "sLabel4", 212, 40, 80, 20);

    sGroupBox4 = placed(new QGroupBox(this), "sGroupBox4", 356, 204, 300, 76);
    taskmincheck = placed(new QCheckBox(sGroupBox4), "taskmincheck", 12, 22, 280, 20);
    killswitchcheck = placed(new QCheckBox(sGroupBox4), "killswitchcheck", 12, 46, 280, 20);

    sGroupBox5 = placed(new QGroupBox(this), "sGroupBox5", 8, 132, 340, 124);
    const auto radio = [this](const char* name, int index) {
        return placed(new QRadioButton(sGroupBox5), name, 12, 18 + index * 17, 320, 17);
    };
    sRadioButton1 = radio("sRadioButton1", 0);
    sRadioButton2 = radio("sRadioButton2", 1);
    sRadioButton3 = radio("sRadioButton3", 2);
    sRadioButton4 = radio("sRadioButton4", 3);
    sRadioButton5 = radio("sRadioButton5", 4);
    sRadioButton6 = radio("sRadioButton6", 5);
    sRadioButton6->resize(120, 17);
    sRadioButton5->setToolTip(QStringLiteral(
        "此DNS拦截钓鱼、病毒、木马等网站  增强网银、证券、购物、游戏、隐私信息安全"));
    dnsiptxt = placed(new QLineEdit(QStringLiteral("202.96.209.5,202.96.128.143"), sGroupBox5),
                      "dnsiptxt", 134, 18 + 5 * 17, 196, 20);
    dnsiptxt->setToolTip(QStringLiteral("输入你想设置的DNS服务器IP地址，2个地址之间用逗号分开"));
    sRadioButton1->setChecked(true);
    // The interval labels name their edits for a screen reader, in whatever language they show.
    sLabel1->setBuddy(acltime);
    sLabel3->setBuddy(redialtime);

    sButton1 = placed(new QPushButton(this), "sButton1", 220, 290, 100, 26);
    sButton2 = placed(new QPushButton(this), "sButton2", 344, 290, 100, 26);
    sButton1->setAutoDefault(false);
    sButton2->setAutoDefault(false);
    connect(sButton1, &QPushButton::clicked, this, &TForm7::sButton1Click);
    connect(sButton2, &QPushButton::clicked, this, &TForm7::sButton2Click);
}

QString TForm7::text(const char* english, const char* simplified) const {
    return m_context.language.pick(QString::fromUtf8(english), QString::fromUtf8(simplified));
}

void TForm7::warn(const QString& message) {
    m_context.messages.show(this, MessageBoxes::Icon::Warning, MessageBoxes::Buttons::Ok,
                            m_context.title, message);
}

void TForm7::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TForm7::FormShow() {
    setCaptions();
    fitColumns();
    if (!m_context.hooks.rotationFlag || m_context.hooks.rotationFlag() != QLatin1String("2"))
        closeRotationGap();
    else {
        sGroupBox1->show();
        sGroupBox2->show();
    }
    if (m_context.hooks.connected && m_context.hooks.connected())
        lockWhileConnected();
}

void TForm7::setCaptions() {
    const Language& language = m_context.language;
    // Two labels end in a full-width colon in Simplified Chinese; the text converted for
    // Traditional Chinese has the ASCII one.
    const auto interval = [&](const char* english, const char* simplifiedFullWidth,
                              const char* simplifiedAscii) {
        if (language.index() == Language::English)
            return QString::fromUtf8(english);
        if (language.index() == Language::Traditional)
            return language.chinese(QString::fromUtf8(simplifiedAscii));
        return QString::fromUtf8(simplifiedFullWidth);
    };
    setWindowTitle(text("Advanced settings", "高级设置"));
    sGroupBox1->setTitle(text("Auto Change IP setting", "自动换IP"));
    aclcheck->setText(text("Enable Auto Change IP", "启用自动换IP"));
    sLabel1->setText(interval("Interval:", "时间间隔为：", "时间间隔为:"));
    sLabel2->setText(text("seconds", "秒"));
    acldelcheck->setText(
        text("Auto clean  IE cache and Cookies when change ip", "换IP时自动清理IE缓存和Cookies"));
    sGroupBox2->setTitle(text("Change Line Hotkey setting", "手工换IP热键设置"));
    shortcutkeycheck->setText(text("Enable Hotkey", "启用手工换IP热键"));
    hotkeyNotice->setText(
        text("No hotkey in this session: bind vantor --change-line in the "
             "desktop's keyboard shortcuts",
             "本会话不支持热键：请在桌面的快捷键设置中绑定 vantor --change-line"));
    shortcutdelcheck->setText(
        text("Auto clean  IE cache and Cookies when change ip", "换IP时自动清理IE缓存和Cookies"));
    sButton1->setText(text("OK", "确认"));
    sButton2->setText(text("Cancel", "取消"));
    sGroupBox3->setTitle(text("Auto Redial", "自动断线重拨"));
    redialcheck->setText(text("Enable auto redial", "启用断线自动重拨"));
    sLabel3->setText(interval("redial interval:", "重拨间隔时间：", "重拨间隔时间:"));
    sLabel4->setText(text("seconds", "秒"));
    sGroupBox4->setTitle(text("Other", "其它"));
    taskmincheck->setText(
        text("Minimized to the tray After successful", "连接成功后最小化到任务栏"));
    killswitchcheck->setText(
        text("Block traffic outside the VPN while connecting and changing lines",
             "连接和换线时阻止VPN之外的流量"));
    sGroupBox5->setTitle(text("DNS Settings", "DNS设置"));
    sRadioButton1->setText(text("Maintain the current DNS settings", "保持当前DNS设置"));
    sRadioButton2->setText(text("Recover the local default DNS settings", "恢复默认本地DNS设置"));
    sRadioButton3->setText(
        text("Set to GoogleDNS(8.8.8.8,8.8.4.4)", "设置为GoogleDNS(8.8.8.8,8.8.4.4)"));
    sRadioButton4->setText(text("Set to OpenDNS(208.67.222.222,208.67.220.220)",
                                "设置为OpenDNS(208.67.222.222,208.67.220.220)"));
    sRadioButton5->setText(text("Set to security DNS(114.114.114.119,114.114.115.119)",
                                "设置为安全DNS(114.114.114.119,114.114.115.119)"));
    sRadioButton6->setText(text("Custom setting:", "手工设置为:"));
    // The custom servers' edit has no label: it is named after the choice it belongs to.
    dnsiptxt->setAccessibleName(sRadioButton6->text());
}

void TForm7::closeRotationGap() {
    // Hiding changes only the window: what was loaded stays in force.
    sGroupBox1->hide();
    sGroupBox2->hide();
    sGroupBox4->move(sGroupBox4->x(), sGroupBox3->y());
    sGroupBox3->move(sGroupBox1->x(), sGroupBox3->y());
    sGroupBox5->move(sGroupBox5->x(), sGroupBox1->y());
    separateClosedColumns();
}

QColor TForm7::inactiveBorderColour() const {
    return palette().color(QPalette::Inactive, QPalette::Mid);
}

void TForm7::lockWhileConnected() {
    for (QGroupBox* group : {sGroupBox1, sGroupBox2, sGroupBox3, sGroupBox4}) {
        group->setEnabled(false);
        for (QWidget* control : group->findChildren<QWidget*>())
            control->setEnabled(false);
    }
    for (QLabel* label : {sLabel1, sLabel2, sLabel3, sLabel4}) {
        QPalette grey = label->palette();
        for (const QPalette::ColorGroup group :
             {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            grey.setColor(group, QPalette::WindowText, inactiveBorderColour());
        label->setPalette(grey);
    }
}

} // namespace vantor
