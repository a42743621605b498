#include "LocaliseInCode.h"

QString localise_in_code(const QString &text) { return text; }
