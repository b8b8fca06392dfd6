#pragma once

#include "app/shell_subsystem.h"

#include <memory>

namespace vantor {

class BatchTestToggle;
class CatalogueController;
class IcmpEcho;
class SpeedTestCommand;
class TForm1;
class Tfrmmain;
struct ShellContext;

// The line catalogue in the main window: the area bar, the line tree, the search, the refresh
// menu item, the tree's pop-up menu, the batch test and the single speed test with its window
// `TForm1`. Owns the area bar and line tree steps of the first show and the last area and line
// and the batch test's end at close.
class CatalogueSubsystem : public ShellSubsystem {
    Q_OBJECT

public:
    // `icmp` is the ICMP echo of the latency tests; without one every probe finds no ICMP
    // facility.
    CatalogueSubsystem(ShellContext& context, Tfrmmain& window, IcmpEcho* icmp);
    ~CatalogueSubsystem() override;

    void declareSteps(ShellStepTable& steps) override;

    CatalogueController& catalogue() { return *m_catalogue; }
    BatchTestToggle& batchTest() { return *m_batchTest; }
    SpeedTestCommand& speedTest() { return *m_speedTest; }
    TForm1& speedTestWindow() { return *m_form1; }

private:
    ShellContext& m_context;
    std::unique_ptr<IcmpEcho> m_noEcho; // when there is no ICMP echo
    std::unique_ptr<CatalogueController> m_catalogue;
    std::unique_ptr<BatchTestToggle> m_batchTest;
    TForm1* m_form1; // a window of the main window
    std::unique_ptr<SpeedTestCommand> m_speedTest;
};

} // namespace vantor
