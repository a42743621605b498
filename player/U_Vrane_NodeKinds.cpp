/*
 * Supplies one prototype maker for each node kind and puts into a registry the kinds it does not
 * hold yet.
 */
#include "U_Vrane_NodeKinds.h"

#include "U_Vrane_Clip.h"
#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Timer.h"

namespace {
template <class T>
std::unique_ptr<TVrane_Node> Prototype() {
  return TVrane_Node::New<T>();
}
}  // namespace

const std::vector<TVraneKindFactory> &VraneNodeKinds() {
  static const std::vector<TVraneKindFactory> kinds = {
      &Prototype<TVrane_Clip>,  &Prototype<TVrane_Group>,   &Prototype<TVrane_Switch>,
      &Prototype<TVrane_Timer>, &Prototype<TVrane_Timable>, &Prototype<TVrane_ProjectProperties>,
  };
  return kinds;
}

void RegisterVraneNodeKinds(TVrane_NodeInfos &registry) {
  for (TVraneKindFactory make : VraneNodeKinds()) {
    std::unique_ptr<TVrane_Node> prototype = make();
    const TVrane_NodeInfo *known = registry.Find(prototype->GetClassName());
    // An entry counts as known only when its prototype has this same class name; then the entry
    // stays and the new prototype is freed.
    if (known && known->instance->GetClassName() == prototype->GetClassName()) continue;
    registry.Add(std::move(prototype));
  }
}
