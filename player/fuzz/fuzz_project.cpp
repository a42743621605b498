// Project files from anywhere: the loader with every kind registered, then
// what was loaded written and read back, which must give the same bytes.

#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_NodeKinds.h"
#include "U_Vrane_Project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool registered = [] {
    RegisterVraneNodeKinds(VraneNodeInfos());
    return true;
  }();
  (void)registered;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  auto project = TVrane_Node::New<TVrane_Project>();
  // A small element cap keeps each run short; the cap's own path is the same.
  project->SetMaxElements(20000);
  TXMLParserInfo info;
  info.OnProgress = [](float p) {
    if (!(p >= 0 && p <= 100)) __builtin_trap();
  };
  if (!project->LoadFromBytes(bytes, info)) return 0;
  const QByteArray saved = project->SaveToBytes();
  auto again = TVrane_Node::New<TVrane_Project>();
  again->SetMaxElements(-1);
  if (!again->LoadFromBytes(saved, {})) __builtin_trap();  // our own output must load
  if (again->SaveToBytes() != saved) __builtin_trap();     // and come out the same
  TVrane_StateVar state;
  project->PreRender(state, TVrane_LevelVar{});
  project->Render(state);
  project->PostRender(PRL_HIGH);
  (void)project->Getn(project->Geti(nullptr) / 2);
  return 0;
}
