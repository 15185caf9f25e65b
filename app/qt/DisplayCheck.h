#pragma once

// Whether Qt can start a window: a platform chosen through QT_QPA_PLATFORM, a Wayland display, or an X display
// that answers. Checked before the QApplication exists, since Qt aborts the process when it finds none.
bool DisplayAvailable();

// What the program and scripts/run print to standard error when there is no display.
extern const char kNoDisplayMessage[];
