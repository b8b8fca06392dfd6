#pragma once

#include <QObject>
#include <memory>

namespace vantor {

class BatchTestToggle;
class CatalogueController;
class IcmpEcho;
class MainWindowShell;
class SpeedTestCommand;
class TForm1;
struct ShellContext;

// The line catalogue in the main window: fills the shell's first-show and close steps with it,
// and connects the area bar, the line tree, the search, the refresh menu item, the tree's pop-up
// menu, the batch test and the single speed test with its window `TForm1`. Owned by the shell.
class CatalogueWiring : public QObject {
    Q_OBJECT

public:
    CatalogueWiring(ShellContext& context, MainWindowShell& shell);
    ~CatalogueWiring() override;

    CatalogueController& catalogue() { return *m_catalogue; }
    BatchTestToggle& batchTest() { return *m_batchTest; }
    SpeedTestCommand& speedTest() { return *m_speedTest; }
    TForm1& speedTestWindow() { return *m_form1; }

private:
    std::unique_ptr<IcmpEcho> m_noEcho; // when the context has no ICMP echo
    std::unique_ptr<CatalogueController> m_catalogue;
    std::unique_ptr<BatchTestToggle> m_batchTest;
    TForm1* m_form1; // a window of the main window
    std::unique_ptr<SpeedTestCommand> m_speedTest;
};

// Creates the wiring as a child of the shell; call before the shell's FormCreate.
CatalogueWiring& wireCatalogue(ShellContext& context, MainWindowShell& shell);

} // namespace vantor
