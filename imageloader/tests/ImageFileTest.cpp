// Image entries: their lock, ratings and comments, copies, type names and
// extension keys.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <atomic>
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "FakeLoaders.h"
#include "TestHelpers.h"
#include "U_ImageFile.h"
#include "ZELImageLoaderFactory.h"

namespace {

// The chained arg calls each fill the lowest placeholder left, so stars goes into xmp:Rating and
// percent into MicrosoftPhoto:Rating only in this order.
QByteArray RatedPacket(int stars, int percent) {
  return QStringLiteral(
             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
             "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\" xmp:Rating=\"%1\" "
             "MicrosoftPhoto:Rating=\"%2\"/></rdf:RDF></x:xmpmeta>")
      .arg(stars)
      .arg(percent)
      .toUtf8();
}

}  // namespace

TEST(ImageFile, ExtensionOrderKey) {
  struct Case {
    const char *path;
    quint64 key;
  };
  // The expected keys fold the upper-cased extension, dot included, one UTF-16 unit at a time as
  // key * 256 + unit: ".JPG" gives 2E, 4A, 50, 47. A unit above 255 carries into the byte before
  // it, so U+5199 after the dot gives 0x2E00 + 0x5199 = 0x7F99. The sharp s stays one unit, DF,
  // and isn't widened to SS.
  const Case cases[] = {
      {"/photos/IMG_1.JPG", 0x2E4A5047},
      {"/photos/img_1.jpg", 0x2E4A5047},
      {"/photos/a.jpeg", 0x2E4A504547},
      {"/photos/noext", 0},
      {"/photos.d/noext", 0},
      {"/photos/.hidden", 0x2E48494444454E},
      {"/photos/a.", 0x2E},
      // A 9-character extension: the dot and the first letter shift out.
      {"/photos/a.ABCDEFGHI", 0x4243444546474849},
      {"/photos/a.jpé", 0x2E4A50C9},
      {"/photos/a.ß", 0x2EDF},
      {"/photos/a.写", 0x2E * 256 + 0x5199},
  };
  for (const Case &c : cases)
    EXPECT_EQ(quint64(ExtensionOrderKey(QString::fromUtf8(c.path))), c.key) << c.path;
  EXPECT_EQ(ExtensionOrderKey("photo.jpg"), ExtensionOrderKey("PHOTO.JPG"));
  // Ten units are folded into room for eight bytes, so only BCDEFGHI is left of both and two
  // different extensions share a key. Equal keys don't prove equal extensions.
  EXPECT_EQ(ExtensionOrderKey("x.ABCDEFGHI"), ExtensionOrderKey("y.ZBCDEFGHI"));
  // Ten 16-bit units wrap around 64 bits.
  EXPECT_EQ(quint64(ExtensionOrderKey(QString::fromUtf8("a.写写写写写写写写写"))),
            [] {
              // Unsigned arithmetic wraps modulo 2^64 by definition, so this loop gives the bit
              // pattern that the cast key is compared with.
              quint64 k = 0x2E;
              for (int i = 0; i < 9; ++i) k = k * 256 + 0x5199;
              return k;
            }());
}

TEST(ImageFile, ShellTypeNameOfRealFiles) {
  const QLocale saved;
  // The expected type names are the English ones. The default locale is process-wide and would
  // otherwise depend on the machine.
  QLocale::setDefault(QLocale::c());
  struct Case {
    const char *file, *type;
  };
  const Case cases[] = {{"PNG.png", "PNG image"}, {"Canon.jpg", "JPEG image"}, {"CanonRaw.cr2", "Canon CR2 raw image"}};
  for (const Case &c : cases) {
    const QString path = TestDataFile(c.file);
    if (!QFile::exists(path)) GTEST_SKIP() << "sample folder missing: " << path.toStdString();
    EXPECT_EQ(ShellTypeName(path), c.type) << c.file;
  }
  QLocale::setDefault(saved);
  EXPECT_LE(ShellTypeName("/nowhere/a.jpg").size(), 80);
}

// The rating read is the largest of every source: a lower rating is set on
// all of them, and one every source holds changes nothing.
TEST(ImageFile, RateWritesEverySource) {
  TImageFile entry("/photos/a.jpg");
  ASSERT_TRUE(entry.MetaData().XmpData.LoadPacket(RatedPacket(5, 99)));
  // Interest says 0 while the packet says 5 stars, so reading 5 shows that the largest source wins
  // and not the last one set.
  entry.MetaData().SetInterest(0);
  ASSERT_EQ(entry.Rate(), 5);
  entry.SetRate(0);
  EXPECT_EQ(entry.Rate(), 0);
  // Had SetRate(0) left the packet alone, its old 5 would still win the next read.
  EXPECT_EQ(entry.MetaData().XmpData.XmpRating(), 0);
  entry.SetRate(3);
  EXPECT_EQ(entry.Rate(), 3);
  EXPECT_EQ(entry.MetaData().Interest(), 3);

  // Every source at 3 already: the document stays as it was.
  TImageFile same("/photos/b.jpg");
  // The percentage comes from the conversion function, so that it agrees with 3 stars and no
  // source gives SetRate a reason to write.
  const int percent = RatingStarsToPercent(3);
  ASSERT_TRUE(same.MetaData().XmpData.LoadPacket(RatedPacket(3, percent)));
  same.MetaData().SetInterest(3);
  same.MetaData().ExifData().FRating = 3;
  same.MetaData().ExifData().FMsRating = percent;
  const QByteArray before = same.MetaData().XmpData.BuildPacket();
  same.SetRate(3);
  // Comparing the serialized packet also catches a rewrite that keeps the rating but changes the
  // text around it.
  EXPECT_EQ(same.MetaData().XmpData.BuildPacket(), before);

  same.SetComment("first");
  EXPECT_EQ(same.Comment(), "first");
  same.SetComment("first");
  EXPECT_EQ(same.MetaData().Comment, "first");
}

TEST(ImageFile, AssignCopiesAllButTheSelection) {
  TImageFile source("/photos/a.jpg"), target("/photos/old.jpg");
  source.SetDisplayName("a");
  source.SetIsFile(true);
  source.SetInitialized(true);
  source.SetComment("hello");
  source.SetRate(4);
  int raised = 0;
  // The handler belongs to target and counts its selection changes: one for the select below and
  // one for the deselect after Assign.
  target.SetOnSelected([&](TImageFile *sender) {
    EXPECT_EQ(sender, &target);
    ++raised;
  });
  target.SetSelected(true);
  source.SetSelected(false);
  // The source is unselected and has no handler, so a copied selection or handler would show up in
  // the checks below.
  target.Assign(source);
  EXPECT_EQ(target.Name(), "/photos/a.jpg");
  EXPECT_EQ(target.DisplayName(), "a");
  EXPECT_TRUE(target.IsFile());
  EXPECT_TRUE(target.Initialized());
  EXPECT_EQ(target.Comment(), "hello");
  EXPECT_EQ(target.Rate(), 4);
  EXPECT_TRUE(target.Selected());
  target.SetSelected(false);
  EXPECT_EQ(raised, 2) << "the receiver keeps its own event";

  TZELMetaData copy;
  target.AssignToMetaData(copy);
  EXPECT_EQ(copy.Comment, "hello");
  copy.Comment = "changed";
  // This overload takes metadata alone, and the entry's name and flags aren't part of it.
  target.Assign(copy);
  EXPECT_EQ(target.Comment(), "changed");
  target.Assign(target);
  EXPECT_EQ(target.Name(), "/photos/a.jpg");
}

TEST(ImageFile, TheLockIsReentrantAndExcludesOtherThreads) {
  TImageFile entry("/photos/a.jpg");
  // The guard lives to the end of the test, so each accessor below locks a mutex this thread
  // already holds; a plain mutex would hang here.
  TImageMutexGuard outer(entry.ImageMutex());
  entry.SetRate(2);  // takes the lock again on this thread
  EXPECT_EQ(entry.Rate(), 2);
  // It starts as true, so the test passes only if the other thread really stored a failed attempt.
  std::atomic<bool> got{true};
  // A blocking lock would never return, because this thread keeps the mutex while it joins.
  std::thread other([&] { got = entry.ImageMutex().try_lock(); });
  other.join();
  EXPECT_FALSE(got);
}

namespace {

// A loader whose metadata read waits until the test lets it go, so the test
// can act while an entry's Init is inside the load.
class TGatedLoader : public TFakeLoader {
 public:
  explicit TGatedLoader(TFakeScript script) : TFakeLoader(std::move(script)) {}
  E_LOAD_RESULT LoadMetaDataFromValidFile(TZELMetaData &meta, const QString &filename,
                                          TMetaDataType &kinds) override {
    {
      std::unique_lock lock(FLock);
      // The flag is set under FLock before the wait gives the lock up, so WaitUntilEntered can't
      // miss it. The predicate covers spurious wake-ups and an Open that came first; nothing
      // resets FOpen, so later loads pass straight through.
      FEntered = true;
      FChanged.notify_all();
      FChanged.wait(lock, [&] { return FOpen; });
    }
    meta.Comment = QStringLiteral("from the file");
    return TFakeLoader::LoadMetaDataFromValidFile(meta, filename, kinds);
  }
  void WaitUntilEntered() {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FEntered; });
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  // Guards both flags below; FChanged signals a change of either.
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEntered = false, FOpen = false;
};

class ImageFileInit : public ::testing::Test {
 protected:
  // Registered loaders outlive a single test, so the registry is emptied on both sides to keep one
  // test's fake from serving another.
  void SetUp() override { ClearImageLoaders(); }
  void TearDown() override { ClearImageLoaders(); }
  QString MakeFile(const QString &name) {
    const QString path = FDir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // These seven bytes are the file size that the Init test expects.
    f.write("picture");
    return path;
  }
  template <class Loader>
  Loader *Register(TFakeScript script) {
    auto loader = std::make_unique<Loader>(std::move(script));
    // The pointer is taken before the move empties the unique_ptr. The registry owns the loader,
    // and the test only watches it through this pointer.
    Loader *raw = loader.get();
    RegisterImageLoader(std::move(loader));
    return raw;
  }
  QTemporaryDir FDir;
};

}  // namespace

TEST_F(ImageFileInit, LoadsAFileOnceAndAFolderNever) {
  TFakeScript script;
  script.Fills = mtSystem | mtXMP;
  TFakeLoader *loader = Register<TFakeLoader>(script);
  TImageFile file(MakeFile("a.fak"));
  file.SetIsFile(true);
  file.Init();
  EXPECT_TRUE(file.Initialized());
  EXPECT_EQ(loader->MetaCalls, 1);
  EXPECT_EQ(loader->Loads, 0) << "no picture is loaded";
  EXPECT_EQ(file.TypeOrd(), ExtensionOrderKey("a.FAK"));
  EXPECT_EQ(file.TypeName(), ShellTypeName(file.Name()));
  EXPECT_FALSE(file.TypeName().isEmpty());
  EXPECT_EQ(file.MetaData().SystemData().FSize, 7);
  // The file changes: a second Init still does nothing.
  QFile(file.Name()).resize(3);
  file.Init();
  EXPECT_EQ(loader->MetaCalls, 1);
  // The file now has 3 bytes, so a size of 7 proves that the first result was kept.
  EXPECT_EQ(file.MetaData().SystemData().FSize, 7);

  // The folder is named like a picture, so the extension alone would lead to the loader; the call
  // count stays at the 1 from the file above.
  TImageFile folder(FDir.path() + "/sub.fak");
  ASSERT_TRUE(QDir(FDir.path()).mkdir("sub.fak"));
  folder.Init();
  EXPECT_TRUE(folder.Initialized());
  EXPECT_EQ(loader->MetaCalls, 1);
  EXPECT_TRUE(folder.TypeName().isEmpty());
}

// Another thread's rating waits until the metadata is there, and is then
// applied on top of it.
TEST_F(ImageFileInit, HoldsTheLockForTheWholeLoad) {
  TGatedLoader *loader = Register<TGatedLoader>({});
  TImageFile file(MakeFile("a.fak"));
  file.SetIsFile(true);
  std::thread init([&] { file.Init(); });
  // Without this wait the rating could get the lock before Init does, and the test would prove
  // nothing.
  loader->WaitUntilEntered();
  std::atomic<bool> rated{false};
  std::thread rater([&] {
    file.SetRate(3);
    rated = true;
  });
  // Gives the rating thread time to slip past the lock. A slow machine can only hide a mistake
  // here, not cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(rated) << "Rate went past the load";
  loader->Open();
  init.join();
  rater.join();
  EXPECT_TRUE(rated);
  EXPECT_EQ(file.Rate(), 3);
  // The rating was applied after the load without losing what the load had stored.
  EXPECT_EQ(file.Comment(), "from the file");
}

// Two threads read and set the rating and the comment while a third runs the
// entry's Init (run under ThreadSanitizer too).
TEST_F(ImageFileInit, ConcurrentRatingsAndCommentsDuringInit) {
  TGatedLoader *loader = Register<TGatedLoader>({});
  TImageFile entry(MakeFile("a.fak")), copy("/photos/b.jpg");
  entry.SetIsFile(true);
  std::thread init([&] { entry.Init(); });
  loader->WaitUntilEntered();
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The index t is captured by value because the loop changes it while the threads run; the
    // offset keeps the two threads' ratings one apart at equal i.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        entry.SetRate((i + t) % 6);
        entry.SetComment(QString::number(i));
        (void)entry.Rate();
        (void)entry.Comment();
        // Both threads assign into the same copy, so the receiver's side is contended as well as
        // the source's.
        copy.Assign(entry);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  loader->Open();
  init.join();
  for (auto &thread : threads) thread.join();
  EXPECT_TRUE(entry.Initialized());
  // The order of the threads isn't fixed, so only the range that (i + t) % 6 can produce, 0 to 5,
  // is checked.
  EXPECT_GE(copy.Rate(), 0);
  EXPECT_LE(copy.Rate(), 5);
}
