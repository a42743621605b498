/*
 * Hands the program one static table of decoder entries, filled by position, so the order here
 * must match TDecoderTable's members.
 */
#include "DecodersInternal.h"

extern "C" __attribute__((visibility("default"))) const TDecoderTable *zel_decoders_table() {
  using namespace zel_decoders;
  static const TDecoderTable table = {
      kDecoderModuleVersion, sizeof(TDecoderTable),
      MagickReady, MagickDecode, MagickPing, MagickEncodeGif,
      RawDevelop, RawThumbnail, RawSize,
      HeifCheck, HeifDecoders, HeifDecode, HeifInfo,
      RawDevelopUnturned};
  return &table;
}
