#pragma once
// Translation of the texts the code shows or logs. The English text is the
// key; without a localiser, or without a translation, the answer is the text
// itself, so every program can call it, from any thread.

#include <QString>

QString localise_in_code(const QString &text);
