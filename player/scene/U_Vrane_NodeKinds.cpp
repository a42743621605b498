/*
 * Holds one factory per built-in kind and registers a prototype made by each, passing over kinds
 * whose class name the registry already finds. A prototype registered beforehand under the same
 * class name therefore stays in place, and the new one is freed.
 */
#include "U_Vrane_NodeKinds.h"

#include "U_Vrane_Clip.h"
#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_Project.h"
#include "U_Vrane_Photo.h"
#include "U_Vrane_Sequencer.h"
#include "U_Vrane_Subtitle.h"
#include "U_Vrane_Text.h"
#include "U_Vrane_Timer.h"
#include "U_Vrane_Transition.h"
#include "U_Vrane_VideoClip.h"

namespace {
// New returns a pointer to the concrete kind; this converts it to the base, giving every table
// entry one signature.
template <class T>
std::unique_ptr<TVrane_Node> Prototype() {
  return TVrane_Node::New<T>();
}
}  // namespace

const std::vector<TVraneKindFactory> &VraneNodeKinds() {
  static const std::vector<TVraneKindFactory> kinds = {
      &Prototype<TVrane_Clip>,  &Prototype<TVrane_Group>,   &Prototype<TVrane_Switch>,
      &Prototype<TVrane_Timer>, &Prototype<TVrane_Timable>, &Prototype<TVrane_ProjectProperties>,
      &Prototype<TVrane_ImageTexture>, &Prototype<TVrane_Geometry>, &Prototype<TVrane_Plane>,
      &Prototype<TVrane_Transform>, &Prototype<TVrane_TextureTransform>, &Prototype<TVrane_Material>,
      &Prototype<TVrane_Color>, &Prototype<TVrane_Shape>, &Prototype<TVrane_Sequence>,
      &Prototype<TVrane_Photo>, &Prototype<TVrane_Sequencer>, &Prototype<TVrane_Transition>,
      &Prototype<TVrane_FadeTransition>, &Prototype<TVrane_VideoClip>, &Prototype<TVrane_Video>,
      &Prototype<TVrane_FontStyle>, &Prototype<TVrane_Text>, &Prototype<TVrane_Subtitle>,
  };
  return kinds;
}

void RegisterVraneNodeKinds(TVrane_NodeInfos &registry) {
  for (TVraneKindFactory make : VraneNodeKinds()) {
    std::unique_ptr<TVrane_Node> prototype = make();
    const TVrane_NodeInfo *known = registry.Find(prototype->GetClassName());
    // Find falls back to node types, so a hit may be a different kind; only an equal class name
    // means this one is already registered.
    if (known && known->instance->GetClassName() == prototype->GetClassName()) continue;
    registry.Add(std::move(prototype));
  }
}
