#pragma once
// The close of a program's main window when the desktop session ends
// (SessionEndSignal.h): the boxes and dialogs open over it end first, each
// as if cancelled, so that their callers go on as after a cancel; then the
// window closes as its own close button closes it.
//
// Thread contract: GUI thread.

class QWidget;

void CloseAsTheSessionEnds(QWidget *main);
