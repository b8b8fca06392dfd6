// The controls of the main window at their design places. Captions are the design-time
// Simplified Chinese texts; the language switch replaces them.
#include "app/main_window.h"
#include "app/main_window_parts.h"
#include "app/widget_placement.h"
#include "catalogue/area_bar.h"
#include "catalogue/line_tree_view.h"
#include "windows/web_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

namespace vantor {

namespace {

// Delphi hints break lines with a carriage return; Qt tool tips break at a line feed.
QString hint(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

const char* const modeHint = "模式一连接：最常用的连接方式，连接速度快而稳定，适合大部分网络\r"
                             "模式二连接：适合少数网吧网/教育网/铁通网/公司局域网等多样化网络";

QComboBox* dropDownList(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(false);
    return box;
}

QFrame* panel(QWidget* parent, QFrame::Shape shape, QFrame::Shadow shadow) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(shape);
    frame->setFrameShadow(shadow);
    return frame;
}

void buildConnectGroup(MainControls& c) {
    QGroupBox* g = c.GroupBox2;
    c.sLabel3 = autoSizeLabel(g, "sLabel3", 7, 18, QStringLiteral("线路："));
    c.IPAddrTxt = placed(dropDownList(g), "IPAddrTxt", 49, 11, 234, 20);
    c.cesu = placed(new QPushButton(QStringLiteral("单个测速"), g), "cesu", 297, 11, 72, 21);
    c.sLabel4 = autoSizeLabel(g, "sLabel4", 7, 43, QStringLiteral("模式："));
    c.rb_pptp = placed(new QRadioButton(QStringLiteral("模式一"), g), "rb_pptp", 43, 39, 65, 19);
    c.rb_pptp->setChecked(true);
    c.rb_pptp->setToolTip(hint(QString::fromUtf8(modeHint)));
    c.rb_lp2p = placed(new QRadioButton(QStringLiteral("模式二"), g), "rb_lp2p", 120, 39, 65, 18);
    c.rb_lp2p->setToolTip(hint(QString::fromUtf8(modeHint)));
    c.sCheckBox1 =
        placed(new QCheckBox(QStringLiteral("增强加密"), g), "sCheckBox1", 195, 39, 77, 18);
    c.sCheckBox1->setChecked(true);
    c.sCheckBox1->setToolTip(QStringLiteral("采用128位强加密；用于增强web访问的稳定性和安全性"));
    c.btn_speed =
        placed(new QPushButton(QStringLiteral("批量测速"), g), "btn_speed", 297, 36, 72, 21);

    c.AreaTxt2 = dropDownList(g);
    c.AreaTxt2->setObjectName(QStringLiteral("AreaTxt2"));
    c.AreaTxt2->hide();
}

void buildStatusPanel(MainControls& c) {
    QFrame* p = c.Panel1;
    c.statuslabel = fixedWidthLabel(p, "statuslabel", 6, 5, 347, QStringLiteral("未连接"));
    c.linelabel = fixedWidthLabel(p, "linelabel", 270, 5, 252);
    c.datalabel = fixedWidthLabel(p, "datalabel", 528, 4, Tfrmmain::rightLabelWidth);
    c.datalabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.protocollabel = fixedWidthLabel(p, "protocollabel", 6, 23, 243, QStringLiteral("协议：PPTP"));
    c.localiplabel = fixedWidthLabel(p, "localiplabel", 270, 23, 226);
    c.userlabel = fixedWidthLabel(p, "userlabel", 528, 23, Tfrmmain::rightLabelWidth);
    c.userlabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.Panel2 = placed(panel(p, QFrame::HLine, QFrame::Sunken), "Panel2", -4, 19, 800, 2);
}

// Controls the design keeps outside the client area. They are hidden here rather than placed
// off-screen, so keyboard focus can never reach them.
void buildHiddenControls(MainControls& c) {
    QWidget* w = c.client;
    c.sLabel2 = autoSizeLabel(c.GroupBox2, "sLabel2", 0, 0, QStringLiteral("地区："));
    c.sLabel5 = autoSizeLabel(c.GroupBox2, "sLabel5", 0, 0, QStringLiteral("路由："));
    c.routetype = dropDownList(w);
    c.routetype->setObjectName(QStringLiteral("routetype"));
    c.routetype->addItem(QStringLiteral("全局加速"));
    c.routetype->setCurrentIndex(0);
    c.AreaTxt = dropDownList(w);
    c.AreaTxt->setObjectName(QStringLiteral("AreaTxt"));
    c.com_game = dropDownList(w);
    c.com_game->setObjectName(QStringLiteral("com_game"));
    c.com_game->setEnabled(false);

    c.StatusBar1 = new QStatusBar(w);
    c.StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    c.StatusBar1->setSizeGripEnabled(false);
    const int widths[] = {200, 220, 200};
    for (std::size_t i = 0; i < c.StatusBar1Panels.size(); ++i) {
        auto* label = new QLabel(c.StatusBar1);
        label->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        label->setFixedWidth(widths[i]);
        c.StatusBar1->addWidget(label);
        c.StatusBar1Panels[i] = label;
    }
    c.sb001 = new QStatusBar(w);
    c.sb001->setObjectName(QStringLiteral("sb001"));
    c.sb001->setSizeGripEnabled(false);

    c.lbl_info = new QLabel(QStringLiteral("PNA/PNA"), w);
    c.lbl_info->setObjectName(QStringLiteral("lbl_info"));
    c.btn_zz = new QPushButton(QStringLiteral("启用中转(&Z)"), w);
    c.btn_zz->setObjectName(QStringLiteral("btn_zz"));
    c.btn_conn2 = new QPushButton(QStringLiteral("l2tp"), w);
    c.btn_conn2->setObjectName(QStringLiteral("btn_conn2"));

    for (QWidget* hidden :
         std::initializer_list<QWidget*>{c.sLabel2, c.sLabel5, c.routetype, c.AreaTxt, c.com_game,
                                         c.StatusBar1, c.sb001, c.lbl_info, c.btn_zz, c.btn_conn2})
        hidden->hide();
}

} // namespace

MainControls buildMainControls(QWidget* client) {
    MainControls c;
    c.client = client;

    c.web1 = placed(createWebPane(client), "web1", 0, 1, 790, 75);
    c.sb = placed(new AreaBar(client), "sb", 1, 83, 102, 390);

    c.GroupBox2 = placed(new QGroupBox(client), "GroupBox2", 104, 77, 380, 76);
    buildConnectGroup(c);

    c.linenametxt = placed(new QLineEdit(client), "linenametxt", 105, 160, 324, 20);
    c.linenamesearch =
        placed(new QPushButton(QStringLiteral("搜索"), client), "linenamesearch", 434, 160, 50, 20);
    c.vt1 = placed(new LineTreeView(client), "vt1", 104, 187, 380, 286);

    c.btn_conn =
        placed(new QPushButton(QStringLiteral("启动连接"), client), "btn_conn", 500, 93, 130, 45);
    c.btn_conn->setFont(boldFont(15));
    c.btn_disconn = placed(new QPushButton(QStringLiteral("断开连接"), client), "btn_disconn", 645,
                           93, 130, 45);
    c.btn_disconn->setFont(boldFont(15));
    c.btn_disconn->setEnabled(false);

    c.web2 = placed(createWebPane(client), "web2", 489, 157, 300, 316);

    c.Panel1 =
        placed(panel(client, QFrame::StyledPanel, QFrame::Raised), "Panel1", 1, 475, 788, 38);
    buildStatusPanel(c);

    buildHiddenControls(c);
    return c;
}

} // namespace vantor
