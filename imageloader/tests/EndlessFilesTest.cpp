// Files whose decode never ends: every program's loaders refuse them at
// once, with the reason, whatever they are named (Qt's readers recognise
// content whatever format they are set to).

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "AbandonableCall.h"
#include "EndlessFixtures.h"
#include "JpegDecodeFixtures.h"
#include "U_ZELMetaData.h"
#include "ZELImageLoaderFactory.h"
#include "ZELLoaderOrders.h"
#include "ZELQtImageIO.h"
#include "ZELWicLoader.h"

namespace {

// A refusal takes milliseconds; a decode that never ends fails the test here
// instead of holding it.
constexpr std::chrono::milliseconds kGenerous{30000};

TEST(EndlessFiles, AnEndlessMngIsRefusedByEveryProgramWhateverItIsNamed) {
  QTemporaryDir dir;
  const QByteArray mng = endless::Mng();
  const struct {
    const char *Program;
    TLoaderOrder Order;
  } programs[] = {{"Lumivue", LumivueLoaderOrder(QString::fromLatin1(kLumivueDefaultLoaders))},
                  {"Slidora", SlidoraLoaderOrder(0)},
                  {"Slidora in safe mode", SlidoraLoaderOrder(1)},
                  {"Tallyscan", TallyscanLoaderOrder()}};
  for (const auto &program : programs) {
    StartImageLoaderFactory();
    RegisterLoaderOrder(program.Order);
    for (const char *name : {"loop.png", "loop.jpg", "loop.gif", "loop.tif", "loop.mng"}) {
      const QString file = dir.filePath(QString::fromLatin1(name));
      ASSERT_TRUE(WriteFile(file, mng));
      for (const E_LOAD_MODE mode : {LM_THUMBNAIL, LM_PREVIEW, LM_FULLVIEW}) {
        const auto loaded = RunAbandonable(
            [file, mode] {
              TBitmap32 bitmap;
              TZELMetaData meta;
              return ZELLoadImageFromFile(&bitmap, &meta, file, mode, kMetaDataAllKinds);
            },
            kGenerous);
        ASSERT_TRUE(loaded) << program.Program << ", " << name << ", mode " << mode
                            << ": the load never ended";
        EXPECT_NE(*loaded, LOAD_SUCCESS) << program.Program << ", " << name << ", mode " << mode;
      }
    }
    EndImageLoaderFactory();
  }
  // The reader says why, whatever format it was set to.
  for (const QByteArray &format : {QByteArray(), QByteArray("png"), QByteArray("jpeg"), QByteArray("mng")}) {
    const auto why = RunAbandonable(
        [mng, format] {
          TBitmap32 bitmap;
          QString error;
          return std::make_pair(ReadQtImageData(mng, bitmap, &error, format, LM_PREVIEW), error);
        },
        kGenerous);
    ASSERT_TRUE(why) << "set to \"" << format.constData() << "\": the read never ended";
    EXPECT_FALSE(why->first);
    EXPECT_EQ(why->second,
              QStringLiteral("MNG files are not read: the loops of their animation may never end"));
  }
  EXPECT_FALSE(TZELWicLoader().ExtensionList().contains(QStringLiteral(".mng")));
}

}  // namespace
