/*
 * Exercises the chain of registered image loaders from the outside: loading pictures and metadata,
 * turning, placeholders, cache names, settings, saving and changes from several threads. A test
 * writes small files into a temporary folder, registers scripted fakes in the order in which the
 * chain should ask them, calls one of the entry functions and then checks the answer, the files
 * and the call counts of the fakes. The loader list, the switches and the thumbnail settings are
 * global to the process. So the fixture clears the list around each test, and tests that change a
 * setting put it back themselves.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "AbandonableCall.h"
#include "FakeLoaders.h"
#include "FileStreams.h"
#include "SafeFileWrite.h"
#include "TestHelpers.h"
#include "U_FileAccessMutex.h"
#include "ZELImageLoaderFactory.h"
#include "ZelRegistry.h"

namespace {

// Returns the full path. The file is closed when f goes out of scope, so the content is on disk
// before the caller uses the name. An existing file of that name is overwritten.
QString MakeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content = "picture") {
  const QString file = dir.filePath(name);
  QFile f(file);
  f.open(QIODevice::WriteOnly);
  f.write(content);
  return file;
}

// Hands the loader to the global list and returns a plain pointer for reading its counters. The
// list owns the loader, so the pointer must not be used once the list has been cleared.
TFakeLoader *Register(TFakeScript script, bool isDefault = false) {
  auto loader = std::make_unique<TFakeLoader>(std::move(script));
  // Taken before the move, which leaves the unique_ptr empty.
  TFakeLoader *raw = loader.get();
  RegisterImageLoader(std::move(loader), isDefault, -1);
  return raw;
}

// Every test starts and ends with an empty loader list.
class LoaderChain : public ::testing::Test {
 protected:
  // Also drops loaders that were registered before the first test of this fixture.
  void SetUp() override { ClearImageLoaders(); }
  void TearDown() override {
    ClearImageLoaders();
    // Runs even when an ASSERT ends a test early, so a rating switch left on can't reach the next
    // test.
    UpdateRatingsEnabled = false;
  }
  // Each test has a fixture object of its own, hence a fresh folder, which is removed with its
  // files afterwards.
  QTemporaryDir FDir;
};

// Calls the loader directly, without registering it, to check what the public entries filter
// before they pass a call on to the overridden methods.
TEST_F(LoaderChain, BaseGuardedEntries) {
  const QString file = MakeFile(FDir, QStringLiteral("a.fak"));
  // With an empty script the fake takes .fak names and answers with a bitmap 4 pixels wide; many
  // tests below build on these defaults.
  TFakeLoader loader({});
  TBitmap32 bitmap;
  // A null bitmap calls nothing of the loader.
  EXPECT_EQ(loader.LoadBitmapFromFile(nullptr, file, LM_FULLVIEW), LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(loader.Loads, 0);
  // Nor does a name it refuses.
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file + ".png", LM_FULLVIEW), LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(loader.Loads, 0);
  // The exclusive thumbnail goes to the (base) system thumbnail only.
  EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, LM_EXCLUSIVE_THUMBNAIL), LOAD_ERROR);
  EXPECT_EQ(loader.Loads, 0);
  // The other four modes reach the loader, and reach it unchanged.
  for (const E_LOAD_MODE mode : {LM_FULLVIEW, LM_PREVIEW, LM_THUMBNAIL, LM_EXCLUSIVE_PREVIEW}) {
    EXPECT_EQ(loader.LoadBitmapFromFile(&bitmap, file, mode), LOAD_SUCCESS);
    EXPECT_EQ(loader.LastMode, mode);
  }
  EXPECT_EQ(bitmap.Width(), 4);

  // This one reports XMP and IPTC as read and throws after that, so the test can see what survives
  // an exception.
  TFakeLoader throwing({.ThrowOnLoad = true, .Fills = mtXMP | mtIPTC, .ThrowOnMeta = true});
  EXPECT_EQ(throwing.LoadBitmapFromFile(&bitmap, file, LM_FULLVIEW), LOAD_INVALID_FILE_FORMAT);
  TZELMetaData meta;
  // The kinds go in as what is wanted and come back as what is still open: a loader removes the
  // bits it has read. Here XMP, IPTC and Exif go in and only Exif is left.
  TMetaDataType kinds = mtXMP | mtIPTC | mtExif;
  EXPECT_EQ(throwing.LoadMetaDataFromFile(&meta, file, kinds), LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(kinds, mtExif);  // what was removed before the exception stays removed
  kinds = mtXMP;
  EXPECT_EQ(loader.LoadMetaDataFromFile(nullptr, file, kinds), LOAD_INVALID_FILE_FORMAT);
  EXPECT_EQ(loader.LoadMetaDataFromFile(&meta, file + ".x", kinds), LOAD_INVALID_FILE_FORMAT);
  // Calls refused at the entry leave the wanted kinds as they were.
  EXPECT_EQ(kinds, mtXMP);
  EXPECT_EQ(loader.MetaCalls, 0);

  EXPECT_EQ(LoadModeToText(LM_PREVIEW), "LM_PREVIEW");
  EXPECT_EQ(LoadModeToText(LM_EXCLUSIVE_THUMBNAIL), "LM_EXCLUSIVE_THUMBNAIL");
  // Values beyond either end of the mode list give a text as well, instead of an index out of
  // range.
  EXPECT_EQ(LoadModeToText(7), "unknown");
  EXPECT_EQ(LoadModeToText(-1), "unknown");
}

TEST_F(LoaderChain, BaseMetaDataReadsTheFileSystem) {
  const QString file = MakeFile(FDir, QStringLiteral("a.jpg"), QByteArray(1234, 'x'));
  TZELImageLoader base;
  TZELMetaData meta;
  TMetaDataType kinds = mtSystem | mtExif;
  // The answer is LOAD_ERROR although the system data was read. What the base class achieved shows
  // only in the kinds, where mtSystem is gone and mtExif remains.
  EXPECT_EQ(base.LoadMetaDataFromValidFile(meta, file, kinds), LOAD_ERROR);
  EXPECT_EQ(kinds, mtExif);
  EXPECT_EQ(meta.SystemData().FSize, 1234);
  EXPECT_EQ(meta.SystemData().FDateModified, QFileInfo(file).lastModified());
  EXPECT_TRUE(meta.SystemData().FDateAccessed.isValid());

  TZELMetaData missing;
  kinds = mtSystem;
  EXPECT_EQ(base.LoadMetaDataFromValidFile(missing, file + ".gone", kinds), LOAD_ERROR);
  // Nothing could be read, so the bit stays set and a later loader may still try.
  EXPECT_EQ(kinds, mtSystem);
  EXPECT_EQ(missing.SystemData().FSize, 0);
  EXPECT_FALSE(missing.SystemData().FDateModified.isValid());
}

// Two things can be written: a rating into the picture itself, tried only with the switch on and a
// .jpg or .jpeg name in either case, and the record in a named stream of the file. The table
// crosses the switch, the name and the existence of the file.
TEST_F(LoaderChain, UpdateMetaDataAnswersWhatHappened) {
  // The content is no JPEG, so a rating write into it must fail, and then
  // the record is not written either: the file must not read back as rated.
  struct Case {
    const char *Name;
    // Becomes UpdateRatingsEnabled for the case.
    bool Ratings;
    bool Exists;
    E_LOAD_RESULT Expected;
  } cases[] = {
      {"plain.jpg", false, true, LOAD_SUCCESS},  // record only, also for JPEG names
      {"upper.JPEG", true, true, LOAD_ERROR},    // rating write tried and failed
      {"mixed.JpEg", true, true, LOAD_ERROR},
      {"other.jpe", true, true, LOAD_SUCCESS},  // .jpe does not qualify
      {"pic.png", true, true, LOAD_SUCCESS},
      {"gone.png", false, false, LOAD_ERROR},  // the record cannot be written
  };
  TZELImageLoader base;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file =
        c.Exists ? MakeFile(FDir, QString::fromLatin1(c.Name)) : FDir.filePath(QString::fromLatin1(c.Name));
    UpdateRatingsEnabled = c.Ratings;
    TZELMetaData meta;
    meta.SetInterest(3);
    meta.Comment = QStringLiteral("kept");
    QString error;
    EXPECT_EQ(base.UpdateMetaDataToFile(meta, file, &error), c.Expected);
    // The error text must be there exactly when the call fails.
    EXPECT_EQ(error.isEmpty(), c.Expected == LOAD_SUCCESS) << error.toStdString();
    // Without a file there is neither a stream nor a content to look at.
    if (!c.Exists) continue;
    const auto record = ReadFileStream(file, meta.NTFSStreamName());
    EXPECT_EQ(record.has_value(), c.Expected == LOAD_SUCCESS);
    TZELMetaData back;
    // With no record this reads an empty array, which leaves the comment empty; the next line
    // counts on that.
    back.ReadFromStream(record.value_or(QByteArray()));
    EXPECT_EQ(back.Comment, c.Expected == LOAD_SUCCESS ? "kept" : "");
    QByteArray content;
    ASSERT_TRUE(ReadWholeFile(file, content));
    EXPECT_EQ(content, "picture");  // a failed rating write leaves the file
  }
}

// A load its caller gives up (its thread's cancel flag raised, here by the
// first loader, as while it decodes) goes to no further loader, and answers
// that it was given up: the file was not judged, so its caller asks for it
// again rather than holding it for a failure.
TEST_F(LoaderChain, ALoadGivenUpGoesToNoFurtherLoader) {
  // Takes any name, raises the flag of the calling thread if there is one and then fails like an
  // ordinary loader. The chain can therefore tell the two situations apart only by the flag.
  class TGivingUp : public TZELImageLoader {
   public:
    bool IsValidFormat(const QString &) override { return true; }
    E_LOAD_RESULT LoadFromValidFile(TBitmap32 &, const QString &, E_LOAD_MODE) override {
      if (const TCancelFlagPtr flag = CurrentCancelFlag()) flag->Raise();
      return LOAD_ERROR;
    }
  };
  RegisterImageLoader(std::make_unique<TGivingUp>(), false, -1);
  TFakeLoader *after = Register({});
  const QString file = MakeFile(FDir, QStringLiteral("a.fak"));
  TBitmap32 bitmap;
  // CurrentCancelFlag() gives null here, so the first loader merely fails and the second one is
  // asked. That is the single load counted in the checks below.
  EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, LM_PREVIEW, 0), LOAD_SUCCESS)
      << "without a flag the chain goes on";
  // Sets a fresh flag for this thread until the end of the test.
  const TCancelScope scope(std::make_shared<TCancelFlag>());
  EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, LM_PREVIEW, 0), LOAD_ABANDONED);
  // The bitmap still held the picture of the first call, so being empty shows that the abandoned
  // load cleared it.
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(after->Loads, 1);
  EXPECT_TRUE(LoadFailureReason().isEmpty());
  // Given up before it starts, no loader is asked at all.
  EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, file, LM_PREVIEW, 0), LOAD_ABANDONED);
  EXPECT_EQ(after->Loads, 1);
}

// Creates the missing folders of a path. A folder that exists already counts as success, with or
// without the closing slash, while an empty path fails, and so does one that leads through a plain
// file.
TEST_F(LoaderChain, CreateFolderTree) {
  const QString root = FDir.path();
  EXPECT_TRUE(CreateFolderTree(root));
  EXPECT_TRUE(CreateFolderTree(root + "/"));
  EXPECT_TRUE(CreateFolderTree(QStringLiteral("/")));
  EXPECT_FALSE(CreateFolderTree(QString()));
  EXPECT_TRUE(CreateFolderTree(root + "/a/b/c/"));
  EXPECT_TRUE(QFileInfo(root + "/a/b/c").isDir());
  MakeFile(FDir, QStringLiteral("file"));
  EXPECT_FALSE(CreateFolderTree(root + "/file/sub"));
}

// Each loader is asked for the kinds that those before it left open. The answer is LOAD_SUCCESS
// when nothing stays open and LOAD_INCOMPLETE otherwise, so asking for no kind at all succeeds at
// once.
TEST_F(LoaderChain, MetaDataWalk) {
  const QString jpg = MakeFile(FDir, QStringLiteral("a.jpg"));
  struct Case {
    const char *Label;
    // In the order of the chain. AskedForMeta = false makes a fake decline metadata calls, so its
    // Fills must not show up in the result; they are there to reveal a wrong call.
    std::vector<TFakeScript> Loaders;
    TMetaDataType Asked;
    E_LOAD_RESULT Expected;
    TMetaDataType Read;
  } cases[] = {
      {"two loaders fill all six kinds",
       {{.Extension = ".jpg", .Fills = mtSystem | mtImage | mtExif},
        {.Extension = ".jpg", .Fills = mtZEL | mtIPTC | mtXMP}},
       kMetaDataAllKinds,
       LOAD_SUCCESS,
       kMetaDataAllKinds},
      {"one kind nobody reads",
       {{.Extension = ".jpg", .Fills = mtSystem | mtImage | mtExif}, {.Extension = ".jpg", .Fills = mtZEL}},
       kMetaDataAllKinds,
       LOAD_INCOMPLETE,
       mtSystem | mtImage | mtExif | mtZEL},
      {"a loader of another format reads nothing",
       {{.Extension = ".png", .Fills = kMetaDataAllKinds}, {.Extension = ".jpg", .Fills = mtImage}},
       mtImage | mtExif,
       LOAD_INCOMPLETE,
       mtImage},
      {"the one-file reader stands in for the JPEG-library loader",
       {{.Extension = ".jpg", .Fills = kMetaDataAllKinds, .AskedForMeta = false},
        {.Extension = ".jpg", .Fills = mtExif}},
       mtSystem | mtExif | mtXMP,
       LOAD_INCOMPLETE,
       mtSystem | mtExif},
      {"a declining loader of another format brings no reader",
       {{.Extension = ".png", .Fills = kMetaDataAllKinds, .AskedForMeta = false}},
       mtSystem,
       LOAD_INCOMPLETE,
       0},
      {"an exception moves on to the next loader",
       {{.Extension = ".jpg", .Fills = mtExif, .ThrowOnMeta = true}, {.Extension = ".jpg", .Fills = mtXMP}},
       mtExif | mtXMP,
       LOAD_SUCCESS,
       mtExif | mtXMP},
      {"no kind asked", {{.Extension = ".jpg", .Fills = mtExif}}, 0, LOAD_SUCCESS, 0},
      {"no loader", {}, mtExif, LOAD_INCOMPLETE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    ClearImageLoaders();
    std::vector<TFakeLoader *> loaders;
    for (const TFakeScript &script : c.Loaders) loaders.push_back(Register(script));
    TZELMetaData meta;
    meta.Comment = QStringLiteral("stale");
    // A null bitmap asks for metadata alone; the last loop makes sure that no loader was made to
    // decode.
    EXPECT_EQ(ZELLoadImageFromFile(nullptr, &meta, jpg, LM_PREVIEW, c.Asked), c.Expected);
    EXPECT_EQ(meta.MetaDataType(), c.Read);
    EXPECT_TRUE(meta.Comment.isEmpty());  // values reset before the walk
    // Loaders that must not be asked are those that decline, and all of them when no kind was
    // wanted.
    for (size_t i = 0; i < loaders.size(); ++i)
      if (c.Asked == 0 || !c.Loaders[i].AskedForMeta) {
        EXPECT_EQ(loaders[i]->MetaCalls, 0) << i;
      }
    for (TFakeLoader *loader : loaders) EXPECT_EQ(loader->Loads, 0);
  }
}

// The picture's answer, and why it failed: the reason of the first loader
// that knew the format and tried it, which neither the "invalid format" of
// loaders of other formats after it nor a later failure replaces; a load
// that succeeds in the end leaves no reason.
TEST_F(LoaderChain, PictureWalk) {
  // The content is never a real picture; the fakes decide by the extension and their script.
  const QString jpg = MakeFile(FDir, QStringLiteral("a.jpg"));
  struct Case {
    const char *Label;
    std::vector<TFakeScript> Loaders;
    // With loaders that all refuse the name the answer is LOAD_INVALID_FILE_FORMAT, but with an
    // empty list it is LOAD_ERROR.
    E_LOAD_RESULT Expected;
    int Width;  // of the bitmap afterwards
    // Expected number of decoding calls, one entry per loader in the same order as Loaders. A
    // loader that refuses the name, or comes after the one that succeeded, stays at 0.
    std::vector<int> Loads;
    // Left out where no reason is expected. A loader that fails without a reason doesn't take the
    // place: in the case of "why" the first loader says nothing, so the text of the second one is
    // reported.
    const char *Reason = "";
  } cases[] = {
      {"first that decodes wins",
       {{.Extension = ".jpg", .Width = 8}, {.Extension = ".jpg", .Width = 9}},
       LOAD_SUCCESS,
       8,
       {1, 0}},
      {"a failure moves on",
       {{.Extension = ".jpg", .Load = LOAD_ERROR}, {.Extension = ".jpg", .Width = 9}},
       LOAD_SUCCESS,
       9,
       {1, 1}},
      {"an exception moves on",
       {{.Extension = ".jpg", .ThrowOnLoad = true}, {.Extension = ".jpg", .Width = 7}},
       LOAD_SUCCESS,
       7,
       {1, 1}},
      {"another format is skipped",
       {{.Extension = ".png"}, {.Extension = ".jpg", .Width = 5}},
       LOAD_SUCCESS,
       5,
       {0, 1}},
      {"nobody decodes: empty bitmap, the answer of the loader that knew the format",
       {{.Extension = ".jpg", .Load = LOAD_ERROR}, {.Extension = ".png"}},
       LOAD_ERROR,
       0,
       {1, 0}},
      {"nobody knows the format",
       {{.Extension = ".png"}, {.Extension = ".gif"}},
       LOAD_INVALID_FILE_FORMAT,
       0,
       {0, 0}},
      {"no loader", {}, LOAD_ERROR, 0, {}},
      {"the reason of the one that knew the format",
       {{.Extension = ".jpg", .Load = LOAD_ERROR, .Reason = "unexpected end of file"}, {.Extension = ".png"}},
       LOAD_ERROR,
       0,
       {1, 0},
       "unexpected end of file"},
      {"the reason of the first of two that knew it",
       {{.Extension = ".png"},
        {.Extension = ".jpg", .Load = LOAD_ERROR, .Reason = "first"},
        {.Extension = ".jpg", .Load = LOAD_ERROR, .Reason = "second"},
        {.Extension = ".gif"}},
       LOAD_ERROR,
       0,
       {0, 1, 1, 0},
       "first"},
      {"one that gives no reason, then one that does",
       {{.Extension = ".jpg", .Load = LOAD_ERROR},
        {.Extension = ".jpg", .Load = LOAD_ERROR, .Reason = "why"}},
       LOAD_ERROR,
       0,
       {1, 1},
       "why"},
      {"a failure, then a success: no reason",
       {{.Extension = ".jpg", .Load = LOAD_ERROR, .Reason = "why"}, {.Extension = ".jpg", .Width = 6}},
       LOAD_SUCCESS,
       6,
       {1, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Label);
    ClearImageLoaders();
    std::vector<TFakeLoader *> loaders;
    for (const TFakeScript &script : c.Loaders) loaders.push_back(Register(script));
    // Starts with a size that no case expects, so a width of 0 proves that the failed walk emptied
    // the bitmap and a stale picture can't pass.
    TBitmap32 bitmap(3, 3);
    EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, jpg, LM_FULLVIEW, 0), c.Expected);
    EXPECT_EQ(bitmap.Width(), c.Width);
    for (size_t i = 0; i < loaders.size(); ++i) EXPECT_EQ(loaders[i]->Loads, c.Loads[i]) << i;
    EXPECT_EQ(LoadFailureReason(), QString::fromUtf8(c.Reason));
  }
}

// The file is checked before anything else happens: with a missing file neither the bitmap nor the
// metadata is reset, unlike in a walk that finds nothing.
TEST_F(LoaderChain, MissingFileAndNeitherTarget) {
  Register({.Extension = ".jpg", .Fills = mtExif});
  TBitmap32 bitmap(3, 2);
  TZELMetaData meta;
  meta.Comment = QStringLiteral("untouched");
  EXPECT_EQ(ZELLoadImageFromFile(&bitmap, &meta, FDir.filePath("gone.jpg"), LM_FULLVIEW, mtExif),
            LOAD_INVALID_FILENAME);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(meta.Comment, "untouched");
  // A folder is no image file.
  EXPECT_EQ(ZELLoadImageFromFile(&bitmap, nullptr, FDir.path(), LM_FULLVIEW, 0), LOAD_INVALID_FILENAME);
  const QString jpg = MakeFile(FDir, QStringLiteral("a.jpg"));
  // With neither a bitmap nor a metadata object there is nothing to fill, which is an error even
  // for a good file.
  EXPECT_EQ(ZELLoadImageFromFile(nullptr, nullptr, jpg, LM_FULLVIEW, mtExif), LOAD_ERROR);
  EXPECT_EQ(UpdateImageMetaData(meta, FDir.filePath("gone.jpg")), LOAD_INVALID_FILENAME);
  // Support takes both an existing file and a loader that accepts its name: gone.jpg lacks the
  // first, a.txt the second.
  EXPECT_FALSE(IsSupportedImageFile(FDir.filePath("gone.jpg")));
  EXPECT_TRUE(IsSupportedImageFile(jpg));
  EXPECT_FALSE(IsSupportedImageFile(MakeFile(FDir, QStringLiteral("a.txt"))));
}

TEST_F(LoaderChain, PlaceholderSizeFollowsTheFont) {
  const QString bad = MakeFile(FDir, QStringLiteral("bad.jpg"));
  Register({.Extension = ".jpg", .Load = LOAD_ERROR});
  TBitmap32 bitmap;
  // The caller still gets the failure as the answer, though the bitmap now holds a drawn message.
  EXPECT_EQ(LoadImageFileOrPlaceholder(bitmap, nullptr, bad, QString(), LM_PREVIEW, 0), LOAD_ERROR);
  // Font and resolution must match those of the drawing code, or the expected sizes drift apart.
  // 3780 dots per metre are about 96 per inch, which makes 32 points roughly 43 pixels whatever
  // the screen is.
  QFont font;
  font.setPointSize(32);
  font.setBold(true);
  QImage probe(1, 1, QImage::Format_ARGB32);
  probe.setDotsPerMeterX(3780);
  probe.setDotsPerMeterY(3780);
  const QFontMetrics metrics(font, &probe);
  // One line: 40 pixels wider than the text and H + 42 high.
  EXPECT_EQ(bitmap.Width(), metrics.horizontalAdvance(QStringLiteral("Invalid file format")) + 40);
  EXPECT_EQ(bitmap.Height(), metrics.height() + 42);
  // A bound that doesn't come from the metrics, so the check means something even if both sides
  // measured the text wrongly.
  EXPECT_GT(bitmap.Width(), 200);
  EXPECT_EQ(bitmap.Pixel(0, 0), Color32(0, 0, 0));
  // Counts pixels whose red byte is 255. Softened edges of the letters fall below that, so the
  // limit is far lower than the area of the text.
  int red = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) red += (bitmap.Pixel(x, y) & 0x00FF0000u) == 0x00FF0000u;
  EXPECT_GT(red, 100);  // the text is drawn in red

  // A successful load is left alone.
  const QString good = MakeFile(FDir, QStringLiteral("good.fak"));
  Register({});
  EXPECT_EQ(LoadImageFileOrPlaceholder(bitmap, nullptr, good, QString(), LM_PREVIEW, 0), LOAD_SUCCESS);
  // The size of the fake's picture: the placeholder of the failed load has been replaced and no
  // message drawn over it.
  EXPECT_EQ(bitmap.Width(), 4);
}

// The source bitmap is W x H with pixel (x, y) = y << 8 | x; each case names
// the turned size and where the turned top-left and top-right pixels come from.
TEST_F(LoaderChain, OrientationsOneToEight) {
  const QString file = MakeFile(FDir, QStringLiteral("a.fak"));
  struct Case {
    int Orientation, W, H;
    int OutW, OutH;
    // Two corners are enough to tell the eight results apart on a 4 x 3 picture. Orientation 6 is
    // a quarter turn clockwise: the bottom-left pixel (0, 2) comes to the top left and (0, 0) to
    // the top right, so the expected values are 0x0200 and 0x0000.
    int TopLeftX, TopLeftY, TopRightX, TopRightY;
  } cases[] = {
      {0, 4, 3, 4, 3, 0, 0, 3, 0},
      {1, 4, 3, 4, 3, 0, 0, 3, 0},
      {2, 4, 3, 4, 3, 3, 0, 0, 0},
      {3, 4, 3, 4, 3, 3, 2, 0, 2},
      {4, 4, 3, 4, 3, 0, 2, 3, 2},
      {5, 4, 3, 3, 4, 0, 0, 0, 2},
      {6, 4, 3, 3, 4, 0, 2, 0, 0},
      {7, 4, 3, 3, 4, 3, 2, 3, 0},
      {8, 4, 3, 3, 4, 3, 0, 3, 2},
      {9, 4, 3, 4, 3, 0, 0, 3, 0},
      // Already higher than wide: 5 to 8 leave it, 2 to 4 still apply.
      {5, 3, 4, 3, 4, 0, 0, 2, 0},
      {6, 3, 4, 3, 4, 0, 0, 2, 0},
      {7, 3, 4, 3, 4, 0, 0, 2, 0},
      {8, 3, 4, 3, 4, 0, 0, 2, 0},
      {3, 3, 4, 3, 4, 2, 3, 0, 3},
      {2, 3, 4, 3, 4, 2, 0, 0, 0},
      // Square pictures are not turned for 5 to 8 either.
      {6, 3, 3, 3, 3, 0, 0, 2, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.Orientation << " " << c.W << "x" << c.H);
    ClearImageLoaders();
    Register({.Width = c.W, .Height = c.H, .Fills = mtOrientation, .Orientation = c.Orientation});
    // Both entry points must turn alike. The first is asked for mtImage only and still applies the
    // orientation that the loader fills in.
    for (int entry = 0; entry < 2; ++entry) {
      TBitmap32 bitmap;
      const E_LOAD_RESULT result =
          entry == 0 ? LoadImageFileOriented(bitmap, file, nullptr, QString(), LM_PREVIEW, mtImage)
                     : LoadFullViewImage(bitmap, file, QString(), LM_PREVIEW);
      ASSERT_EQ(result, LOAD_SUCCESS);
      // The size is asserted because the pixel reads below rely on it.
      ASSERT_EQ(bitmap.Width(), c.OutW);
      ASSERT_EQ(bitmap.Height(), c.OutH);
      // Only the low 16 bits carry the coordinates; the mask drops the rest of the colour.
      EXPECT_EQ(bitmap.Pixel(0, 0) & 0xFFFF, unsigned(c.TopLeftY << 8 | c.TopLeftX));
      EXPECT_EQ(bitmap.Pixel(c.OutW - 1, 0) & 0xFFFF, unsigned(c.TopRightY << 8 | c.TopRightX));
    }
  }
  // Without the orientation among the kinds read, nothing turns.
  ClearImageLoaders();
  Register({.Width = 4, .Height = 3});
  TBitmap32 bitmap;
  ASSERT_EQ(LoadImageFileOriented(bitmap, file, nullptr, QString(), LM_PREVIEW, 0), LOAD_SUCCESS);
  EXPECT_EQ(bitmap.Width(), 4);
}

// Maps the absolute path of a picture to a name below the thumbnail folder, adding the thumbnail
// extension to the whole name instead of replacing the old one. An empty result means that there
// is no cache name, as for relative paths.
TEST_F(LoaderChain, ThumbCacheFileName) {
  SetThumbPath(QStringLiteral("/cache/thumbs"));  // the "/" is added
  SetThumbExt(QStringLiteral(".JPG"));
  EXPECT_EQ(ThumbPath(), "/cache/thumbs/");
  const struct {
    // Dot segments are resolved before the folder is put in front, and ".." at the root goes
    // nowhere. So "/a/../../x" enters a, leaves it, ignores the second ".." and ends as x, still
    // inside the cache folder. Colons and backslashes are ordinary characters here.
    const char *In, *Out;
  } cases[] = {
      {"a.jpg", ""},
      {"", ""},
      {"./a.jpg", ""},
      {"../x.jpg", ""},
      {"/", "/cache/thumbs/.JPG"},
      {"/Photos/a.jpg", "/cache/thumbs/Photos/a.jpg.JPG"},
      {"/a/../../x", "/cache/thumbs/x.JPG"},
      {"/../../etc/passwd", "/cache/thumbs/etc/passwd.JPG"},
      {"/a/./b//c.png", "/cache/thumbs/a/b/c.png.JPG"},
      {"/a/b/..", "/cache/thumbs/a.JPG"},
      {"/..", "/cache/thumbs/.JPG"},
      {"/a/../..", "/cache/thumbs/.JPG"},
      {"/C:\\Photos\\a.jpg", "/cache/thumbs/C:\\Photos\\a.jpg.JPG"},
      {"/srv/share:1/b.png", "/cache/thumbs/srv/share:1/b.png.JPG"},
      {"/Folder/file", "/cache/thumbs/Folder/file.JPG"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ThumbCacheFileName(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
  SetThumbExt(QStringLiteral(".ZELLumivue"));
  EXPECT_EQ(ThumbCacheFileName(QStringLiteral("/p/file")), "/cache/thumbs/p/file.ZELLumivue");
  // An extension with path separators could lead out of the folder after the name has been
  // resolved, so it yields no name at all.
  SetThumbExt(QStringLiteral("/../../x"));
  EXPECT_EQ(ThumbCacheFileName(QStringLiteral("/p/file")), "");
  // The extension is global and would carry over into later tests.
  SetThumbExt(QStringLiteral(".JPG"));
}

TEST_F(LoaderChain, CacheValuesFromTheSettings) {
  // Must come before the start of the factory, whose default thumbnail folder lies below this
  // home's cache folder.
  TScopedXdgHome home;
  StartImageLoaderFactory();
  // Nothing has been stored yet, so these are the built-in defaults.
  EXPECT_EQ(ThumbPath(), home.CacheHome() + "/ZEL/ThumbsCache/");
  EXPECT_EQ(ThumbExt(), ".JPG");
  EXPECT_EQ(ThumbQuality(), 92);
  EXPECT_EQ(ThumbsCacheWidth(), 512);
  EXPECT_EQ(ThumbsCacheHeight(), 512);
  EXPECT_NE(ThumbMemCache(), nullptr);
  EndImageLoaderFactory();
  // The memory cache exists only between start and end, so a pointer to it must not be kept beyond
  // the end.
  EXPECT_EQ(ThumbMemCache(), nullptr);

  ASSERT_TRUE(TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, "Software\\ZEL", "ThumbPath", "/srv/t"));
  ASSERT_TRUE(TZelRegistry::WriteString(TRegRoot::HKEY_CURRENT_USER, "Software\\ZEL", "ThumbExt", ".png"));
  ASSERT_TRUE(TZelRegistry::WriteInteger(TRegRoot::HKEY_CURRENT_USER, "Software\\ZEL", "ThumbQuality", 80));
  // The stored values take effect with this new start. The folder was stored without a closing
  // slash and gets one.
  StartImageLoaderFactory();
  EXPECT_EQ(ThumbPath(), "/srv/t/");
  EXPECT_EQ(ThumbExt(), ".png");
  EXPECT_EQ(ThumbQuality(), 80);
  // The unit end frees the registered loaders.
  Register({});
  EndImageLoaderFactory();
  EXPECT_TRUE(ImageLoaders()->empty());
  // Ending the factory doesn't bring the defaults back, so the values other tests expect are set
  // by hand.
  SetThumbExt(QStringLiteral(".JPG"));
  SetThumbQuality(92);
}

// A save must be all or nothing: as long as no loader has delivered a complete encoding, the old
// file keeps its bytes and its record, and a new name stays unused.
TEST_F(LoaderChain, RefusedSaveLeavesTheOldFile) {
  const QString photo = MakeFile(FDir, QStringLiteral("photo.jpg"), "original bytes");
  // The record lives in a named stream attached to the file, not in its content, so a save that
  // swaps the file has to carry it over.
  ASSERT_TRUE(WriteFileStream(photo, QStringLiteral("ZelSummaryInformation"), "<record/>"));
  TBitmap32 bitmap(2, 2);
  // A loader that takes the name, writes half an encoding and gives up; then
  // one that refuses outright.
  TFakeLoader *half = Register({.Extension = ".jpg", .Encoded = "half", .Save = LOAD_ERROR});
  Register({.Extension = ".jpg", .Save = LOAD_ERROR});
  EXPECT_EQ(SaveImageFile(bitmap, nullptr, photo), LOAD_ERROR);
  // Shows that the half encoding was really produced, and that the unchanged file isn't simply the
  // result of a loader that was never asked.
  EXPECT_EQ(half->Saves, 1);
  QByteArray content;
  ASSERT_TRUE(ReadWholeFile(photo, content));
  EXPECT_EQ(content, "original bytes");
  EXPECT_EQ(ReadFileStream(photo, QStringLiteral("ZelSummaryInformation")).value_or(""), "<record/>");
  // Nothing is created for a new name.
  EXPECT_EQ(SaveImageFile(bitmap, nullptr, FDir.filePath("new.jpg")), LOAD_ERROR);
  EXPECT_FALSE(QFileInfo::exists(FDir.filePath("new.jpg")));
  // A save that succeeds replaces the content and keeps the record.
  Register({.Extension = ".jpg", .Encoded = "new bytes", .Save = LOAD_SUCCESS});
  // The two failing loaders are still registered ahead of the new one, so this also shows that a
  // failed save moves on to the next loader.
  EXPECT_EQ(SaveImageFile(bitmap, nullptr, photo), LOAD_SUCCESS);
  ASSERT_TRUE(ReadWholeFile(photo, content));
  EXPECT_EQ(content, "new bytes");
  EXPECT_EQ(ReadFileStream(photo, QStringLiteral("ZelSummaryInformation")).value_or(""), "<record/>");
  // A name no loader takes.
  EXPECT_EQ(SaveImageFile(bitmap, nullptr, FDir.filePath("x.png")), LOAD_ERROR);
}

// The .jpg loader comes first in the list but doesn't take the name, so "first" means the first
// one that accepts it. With an empty list the update fails, even though the file exists.
TEST_F(LoaderChain, UpdateImageMetaDataThroughTheFirstLoader) {
  const QString png = MakeFile(FDir, QStringLiteral("a.png"));
  Register({.Extension = ".jpg"});
  Register({.Extension = ".png"});
  TZELMetaData meta;
  meta.SetInterest(5);
  EXPECT_EQ(UpdateImageMetaData(meta, png), LOAD_SUCCESS);
  TZELMetaData back;
  back.ReadFromStream(ReadFileStream(png, meta.NTFSStreamName()).value_or(QByteArray()));
  EXPECT_EQ(back.Interest(), 5);
  ClearImageLoaders();
  EXPECT_EQ(UpdateImageMetaData(meta, png), LOAD_ERROR);
}

TEST_F(LoaderChain, ConcurrentChangesOfOneFileLoseNothing) {
  // Each change reads the comment, adds one and writes it back. Without the
  // write lock around the whole step two threads would read the same number
  // and one increment would be lost.
  const QString png = MakeFile(FDir, QStringLiteral("count.png"));
  Register({.Extension = ".png", .Fills = mtSystem | mtZEL});
  // The locking is a switch, and without it the threads below wouldn't exclude each other.
  FileAccessMutexEnabled = true;
  constexpr int kThreads = 4, kSteps = 25;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kSteps; ++i) {
        const E_LOAD_RESULT result = ChangeImageMetaData(png, mtZEL, [](TZELMetaData &m) {
          // A missing comment converts to 0, so the very first step writes "1".
          m.Comment = QString::number(m.Comment.toInt() + 1);
          // Returning true has the changed metadata written back.
          return true;
        });
        // Shared by all threads, hence the atomic counter.
        if (result != LOAD_SUCCESS) ++failed;
      }
    });
  // The threads use local variables by reference, so they must end before these are read or go out
  // of scope.
  for (std::thread &t : threads) t.join();
  TZELMetaData back;
  ASSERT_TRUE(TZELMetaStream(png).load(back));
  // 4 threads with 25 steps each must arrive at exactly 100; a lost increment would leave less.
  EXPECT_EQ(back.Comment, QString::number(kThreads * kSteps));
  EXPECT_EQ(failed.load(), 0);

  // A cancelled edit writes nothing; a missing file and a file this thread
  // only reads are refused.
  EXPECT_EQ(ChangeImageMetaData(png, mtZEL,
                                [](TZELMetaData &m) {
                                  m.Comment = QStringLiteral("never");
                                  // False cancels the edit. The caller sees LOAD_ERROR, and the
                                  // comment set just before stays in memory only.
                                  return false;
                                }),
            LOAD_ERROR);
  EXPECT_EQ(ChangeImageMetaData(FDir.filePath("gone.png"), mtZEL, [](TZELMetaData &) { return true; }),
            LOAD_INVALID_FILENAME);
  {
    // A thread that holds the read access would wait for itself if it asked for the write lock, so
    // the change is refused instead. The braces release the handle before the record is read
    // again.
    const TFileAccessHandle read = BeginFileRead(png);
    EXPECT_EQ(ChangeImageMetaData(png, mtZEL, [](TZELMetaData &) { return true; }), LOAD_ERROR);
  }
  ASSERT_TRUE(TZELMetaStream(png).load(back));
  EXPECT_EQ(back.Comment, QString::number(kThreads * kSteps));
  // TearDown resets only the rating switch, so this one is turned off here.
  FileAccessMutexEnabled = false;
}

TEST_F(LoaderChain, DefaultLoaderAndSwitches) {
  EXPECT_EQ(DefaultImageLoader(), nullptr);
  Register({});
  // Registered second, so the check below can't be met by just taking the first loader of the
  // list.
  TFakeLoader *def = Register({}, true);
  EXPECT_EQ(DefaultImageLoader().get(), def);
  EXPECT_EQ(ImageLoaders()->size(), 2u);
  // The setters write straight to the global switches that the loaders consult.
  SetUpdateXmpRatings(true);
  EXPECT_TRUE(UpdateRatingsEnabled);
  SetUpdateXmpRatings(false);
  SetLoaderDebugLog(true);
  EXPECT_TRUE(DebugLogEnabled);
  // Nothing to compare here; the call only has to get through with logging on.
  LoaderDebugLog(QStringLiteral("debug line"));
  SetLoaderDebugLog(false);
}

}  // namespace
