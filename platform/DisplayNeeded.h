#pragma once
// A window program started where there is no display: Qt could only abort
// (status 134, a core), so the program says what it needs and ends instead.
// A display is named by DISPLAY (X), WAYLAND_DISPLAY, or a Qt platform
// chosen in QT_QPA_PLATFORM (offscreen, as the tests run); scripts/run asks
// the same of Lumivue.
//
// Thread contract: main, before the application object exists.

// Whether any of them is set and not empty.
bool DisplayNamed();

// When none is: writes "<program>: a display is needed ..." with the way to
// run it on a virtual one to standard error and answers false.
bool HaveDisplay(const char *program);
