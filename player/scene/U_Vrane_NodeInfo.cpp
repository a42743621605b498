/*
 * Copies the prototype, then overwrites the copy's own record except for instance, which would
 * otherwise point back at the prototype.
 */
#include "U_Vrane_NodeInfo.h"

#include "U_Vrane_Node.h"

std::unique_ptr<TVrane_Node> TVrane_NodeInfo::Clone() const {
  if (!instance) return nullptr;
  std::unique_ptr<TVrane_Node> node = instance->Clone();
  if (node && node->NodeInfo()) node->NodeInfo()->Assign(*this);
  return node;
}

void TVrane_NodeInfo::Assign(const TVrane_NodeInfo &other) {
  entry = other.entry;
  objectName = other.objectName;
  icon32x32 = other.icon32x32;
}
