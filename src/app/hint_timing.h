#pragma once

namespace vantor {

// The hint timing of the main window's creation: hints appear at once, stay 10000 ms, and move
// between controls after a short pause. Of these Qt lets a style set the first (wake-up delay
// 0); a tool tip already stays 10000 ms (longer only for texts over 100 characters), and the pause
// between controls is Qt's own 20 ms. Applied once to the application's style.
void applyHintTiming();

} // namespace vantor
