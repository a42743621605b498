/*
 * Builds the lock without storing the name it is given.
 */
#include "U_ImageMutex.h"

TImageMutex::TImageMutex(const QString &) {}
