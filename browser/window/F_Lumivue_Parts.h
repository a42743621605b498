// What the parts of the main window's form (F_Lumivue_Main.cpp and the
// F_Lumivue_*.cpp beside it) share: the title of its messages and the
// names of the "Sort by" items.
// Thread contract: constants, read from any thread.
#pragma once

#include <QString>

namespace {

const QString kAppTitle = QStringLiteral("Tenvaro Lumivue");

const char *const kSortItems[] = {"mnuSortCustom", "mnuSortName", "mnuSortType",      "mnuSortDate",
                                  "mnuSortRating", "mnuSortSize", "mnuSortResolution"};

}  // namespace
