#include "app/catalogue_subsystem.h"

#include "app/guarded_handler.h"
#include "app/main_window.h"
#include "app/shell_context.h"
#include "app/shell_step_table.h"
#include "catalogue/area_bar.h"
#include "catalogue/batch_test_toggle.h"
#include "catalogue/catalogue_controller.h"
#include "catalogue/line_tree_view.h"
#include "catalogue/speed_test_command.h"
#include "catalogue/speed_test_window.h"
#include "support/icmp_echo.h"
#include "windows/message_box.h"

#include <QAction>
#include <QLoggingCategory>
#include <QPushButton>
#include <exception>

Q_LOGGING_CATEGORY(lcCatalogueWiring, "vantor.catalogue.wiring")

namespace vantor {

namespace {

// Stands in when the program has no ICMP echo: every probe ends silently.
class NoIcmpEcho : public IcmpEcho {
public:
    Reply echo(const QString&, int, int, std::chrono::milliseconds) override {
        return {false, std::chrono::microseconds(0), Failure::Unavailable};
    }
};

CatalogueViews catalogueViews(const MainControls& c) {
    return {qobject_cast<AreaBar*>(c.sb),
            LineTreeView::of(c.vt1),
            c.AreaTxt2,
            c.AreaTxt,
            c.IPAddrTxt,
            c.com_game,
            c.linenametxt,
            c.linenamesearch,
            c.linelabel};
}

} // namespace

CatalogueSubsystem::CatalogueSubsystem(ShellContext& context, Tfrmmain& window, IcmpEcho* icmp)
    : ShellSubsystem(QStringLiteral("catalogue")), m_context(context) {
    const MainControls& c = window.controls();
    const MainMenus& m = window.menus();
    const Language& language = context.language;
    IcmpEcho* echo = icmp;
    if (!echo) {
        m_noEcho = std::make_unique<NoIcmpEcho>();
        echo = m_noEcho.get();
    }

    const Notify notify = [&context, &window](NoticeKind kind, const QString& text) {
        context.messages.show(&window,
                              kind == NoticeKind::Information ? MessageBoxes::Icon::Information
                                                              : MessageBoxes::Icon::None,
                              MessageBoxes::Buttons::Ok, context.state.title, text);
    };

    m_catalogue = std::make_unique<CatalogueController>(
        catalogueViews(c), language, context.registry, context.settings.protocol);
    m_catalogue->setNotify(notify);
    m_catalogue->setRefreshRequest([&context] {
        return context.service.catalogueRefresh(context.results.keys.catalogueToken,
                                                context.results.user);
    });

    m_batchTest = std::make_unique<BatchTestToggle>(
        BatchTestViews{c.btn_speed, c.IPAddrTxt, c.sb001, c.lbl_info, window.timers().Timer1,
                       LineTreeView::of(c.vt1)},
        language, *echo);
    m_catalogue->setBatchTestRunning([this] { return m_batchTest->isRunning(); });

    m_form1 = new TForm1(language, *echo, &window);
    m_speedTest = std::make_unique<SpeedTestCommand>(*m_catalogue, *m_form1, c.cesu, &window,
                                                     language, context.settings.protocol);
    m_speedTest->setNotify(notify);

    CatalogueController* catalogue = m_catalogue.get();
    BatchTestToggle* batchTest = m_batchTest.get();
    SpeedTestCommand* speedTest = m_speedTest.get();
    connect(c.cesu, &QPushButton::clicked, this,
            guarded(lcCatalogueWiring, "cesuClick", [speedTest] { speedTest->cesuClick(); }));
    connect(m.N17, &QAction::triggered, this,
            guarded(lcCatalogueWiring, "N17Click", [speedTest] { speedTest->cesuClick(); }));
    connect(
        c.btn_speed, &QPushButton::clicked, this,
        guarded(lcCatalogueWiring, "btn_speedClick", [batchTest] { batchTest->btn_speedClick(); }));
    connect(m.N14, &QAction::triggered, this,
            guarded(lcCatalogueWiring, "N14Click", [catalogue] { catalogue->N14Click(); }));
    connect(m.N18, &QAction::triggered, this,
            guarded(lcCatalogueWiring, "N18Click", [catalogue] { catalogue->N18Click(); }));
    connect(m.N19, &QAction::triggered, this,
            guarded(lcCatalogueWiring, "N19Click", [catalogue] { catalogue->N19Click(); }));
}

CatalogueSubsystem::~CatalogueSubsystem() = default;

void CatalogueSubsystem::declareSteps(ShellStepTable& steps) {
    const QString owner = name();
    CatalogueController* catalogue = m_catalogue.get();
    BatchTestToggle* batchTest = m_batchTest.get();
    // The line tree's model keeps one line record per row from its creation: nothing to set up.
    steps.declare(ShellStep::PrepareLineTree, owner, [] {});
    steps.declare(ShellStep::RebuildAreaBar, owner, [this, catalogue] {
        catalogue->loadCatalogue(m_context.results.catalogueText);
        catalogue->rebuildAreaBarWithRestore();
    });
    steps.declare(ShellStep::SelectFirstArea, owner, [catalogue] { catalogue->selectFirstArea(); });
    steps.declare(ShellStep::ClickRestoredArea, owner,
                  [catalogue] { catalogue->clickRestoredArea(); });
    steps.declare(ShellStep::StoreLastAreaAndLine, owner,
                  [catalogue] { catalogue->storeLastAreaAndLine(); });
    steps.declare(ShellStep::StopBatchTest, owner, [batchTest] { batchTest->stopAtClose(); });
}

} // namespace vantor
