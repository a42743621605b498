#pragma once
// A scriptable loader for the chain tests: which extensions it takes, what it
// answers, which metadata kinds it fills, whether it throws, and how often
// each entry was called.

#include <QFile>
#include <atomic>
#include <stdexcept>

#include "ZELImageLoader.h"
#include "ZELMetaStream.h"

struct TFakeScript {
  const char *Extension = ".fak";     // accepted extension
  E_LOAD_RESULT Load = LOAD_SUCCESS;  // answer of LoadFromValidFile
  const char *Reason = nullptr;       // its failure's reason (SetLoadFailureReason)
  int Width = 4, Height = 3;          // size delivered on success
  bool ThrowOnLoad = false;
  TMetaDataType Fills = 0;  // kinds it fills (from those asked)
  bool ThrowOnMeta = false;
  bool AskedForMeta = true;         // ChainAsksMetaData
  int Orientation = 0;              // written with mtOrientation
  const char *Encoded = "";         // what SaveToStream writes
  E_LOAD_RESULT Save = LOAD_ERROR;  // answer of SaveToStream
};

class TFakeLoader : public TZELImageLoader {
 public:
  explicit TFakeLoader(TFakeScript script) : FScript(std::move(script)) {}

  bool IsValidFormat(const QString &filename) override {
    return HasFileExtension(filename, {FScript.Extension});
  }
  E_LOAD_RESULT LoadFromValidFile(TBitmap32 &bitmap, const QString &, E_LOAD_MODE mode) override {
    ++Loads;
    LastMode = mode;
    if (FScript.ThrowOnLoad) throw std::runtime_error("broken decoder");
    if (FScript.Load != LOAD_SUCCESS) {
      if (FScript.Reason) SetLoadFailureReason(QString::fromUtf8(FScript.Reason));
      return FScript.Load;
    }
    bitmap.SetSize(FScript.Width, FScript.Height);
    // Each pixel tells where it came from: x in the low byte, y above it.
    for (int y = 0; y < FScript.Height; ++y)
      for (int x = 0; x < FScript.Width; ++x) bitmap.SetPixel(x, y, 0xFF000000u | (y << 8) | x);
    return LOAD_SUCCESS;
  }
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    ++MetaCalls;
    if (FScript.Fills & mtSystem) TZELImageLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
    if (FScript.ThrowOnMeta) {
      kinds &= TMetaDataType(~FScript.Fills);
      throw std::runtime_error("broken reader");
    }
    if ((kinds & mtOrientation) && (FScript.Fills & mtOrientation))
      meta.ExifData().FOrientation = FScript.Orientation;
    // The per-image record, read for real.
    if ((kinds & mtZEL) && (FScript.Fills & mtZEL)) TZELMetaStream(filename).load(meta);
    kinds &= TMetaDataType(~FScript.Fills);
    return kinds ? LOAD_INCOMPLETE : LOAD_SUCCESS;
  }
  E_LOAD_RESULT SaveToStream(const TBitmap32 &, TZELMetaData *, QIODevice &stream) override {
    ++Saves;
    stream.write(FScript.Encoded);
    return FScript.Save;
  }
  bool ChainAsksMetaData() const override { return FScript.AskedForMeta; }

  std::atomic<int> Loads{0}, MetaCalls{0}, Saves{0};
  std::atomic<int> LastMode{-1};

 private:
  TFakeScript FScript;
};
