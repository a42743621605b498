#pragma once
// Whether a QVariant holds a whole number as it stands: the shared first step
// of the readers that turn stored or tagged values into numbers.

#include <QVariant>

// One of Qt's integer types, signed or unsigned, from char to long long (not
// bool, not a floating type, not text that may read as one).
inline bool IsIntegerVariant(const QVariant &v) {
  switch (v.typeId()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}
