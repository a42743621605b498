/*
 * Hands the text to TLocaliser's static lookup and returns its answer.
 */
#include "LocaliseInCode.h"

#include "U_Localiser.h"

QString localise_in_code(const QString &text) {
  return TLocaliser::LocaliseGlobal(text);
}
