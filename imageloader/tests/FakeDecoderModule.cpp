// A decoder module of another version, which the program must refuse
// without calling any of its entries.
#include "DecoderModule.h"

extern "C" __attribute__((visibility("default"))) const TDecoderTable *zel_decoders_table() {
  static const TDecoderTable table = [] {
    TDecoderTable t{};
    t.Version = kDecoderModuleVersion + 1;
    t.Size = sizeof(TDecoderTable);
    return t;
  }();
  return &table;
}
