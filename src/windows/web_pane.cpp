#include "windows/web_pane.h"

#include "windows/text_web_pane.h"

namespace vantor {

// The light pane is the only one built for now; a web-engine pane, when present, is chosen here
// and the windows do not change.
WebPane* createWebPane(QWidget* parent) {
    return new TextWebPane(parent);
}

} // namespace vantor
