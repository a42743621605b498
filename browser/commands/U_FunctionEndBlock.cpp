/*
 * Resets the remembered overwrite answer, then raises whichever refresh events were set.
 */
#include "U_FunctionEndBlock.h"

TFunctionEndBlock::TFunctionEndBlock() : TFunction(QString()) {}

void TFunctionEndBlock::Exec() {
  FAutoFunction = EAF_NONE;
  if (OnRefreshSource) OnRefreshSource(Source);
  if (OnRefreshDestination) OnRefreshDestination(Destination);
}
