#include "CallsEnd.h"

#include "AbandonableCall.h"
#include "CustomLog.h"

int EndAbandonableCallsLogged() {
  const int left = EndAbandonableCalls();
  if (left > 0)
    GlobalAddLog(LK_WARNING, QStringLiteral("Decodes given up that did not stop within %1 s: %2; the program "
                                            "ends without waiting for them")
                                 .arg(kCallsEndBound.count() / 1000)
                                 .arg(left));
  return left;
}
