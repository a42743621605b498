#include "CallsEnd.h"

#include "AbandonableCall.h"
#include "CustomLog.h"

int EndAbandonableCallsLogged() {
  const int left = EndAbandonableCalls();
  if (left > 0)
    GlobalAddLog(LK_WARNING,
                 QStringLiteral("%1 decodes given up did not stop within %2 s; the program ends without "
                                "waiting for them")
                     .arg(left)
                     .arg(kCallsEndBound.count() / 1000));
  return left;
}
