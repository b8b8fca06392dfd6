#pragma once

namespace vantor {

struct MainControls;

// Places the protocol row of the main window for the captions it now has. The design places
// hold the Chinese captions; the English ones ("Protocol:", "128bit Encryption") are wider, so
// the row then packs its controls behind the label, each as wide as its caption needs, and the
// two test buttons at its right end give up the room their captions do not use.
void placeModeRow(const MainControls& controls);

} // namespace vantor
