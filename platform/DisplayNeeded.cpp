/*
 * Judges by the environment alone: no connection is tried, so a name that leads nowhere still
 * passes.
 */
#include "DisplayNeeded.h"

#include <cstdio>
#include <cstdlib>

namespace {
bool Set(const char *name) {
  const char *value = std::getenv(name);
  // getenv answers null for an unset name, so that is tested first.
  return value && *value;
}
}  // namespace

bool DisplayNamed() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

bool HaveDisplay(const char *program) {
  if (DisplayNamed()) return true;
  std::fprintf(stderr,
               "%s: a display is needed to show its window, and none is set (DISPLAY, WAYLAND_DISPLAY); "
               "on a virtual one: xvfb-run %s ...\n",
               program, program);
  return false;
}
