/*
 * Clones a sequence through Assign and registers its duration as a field.
 */
#include "U_Vrane_Sequence.h"

std::unique_ptr<TVrane_Node> TVrane_Sequence::Clone() const {
  auto sequence = New<TVrane_Sequence>();
  sequence->Assign(*this);
  return sequence;
}

void TVrane_Sequence::CreateFields() {
  TVrane_Renderable::CreateFields();
  // Writes go through the virtual SetDuration, which here stores -2 as 0.
  RegisterFieldd(
      QStringLiteral("Duration"), [this](const double &v) { SetDuration(v); },
      [this] { return GetDuration(); });
}
