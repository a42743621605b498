/*
 * Checks the settings object against a real store kept in a temporary home. Most tests write raw
 * values or save one object, load a second one, and compare properties by name through Value.
 * Tests that walk the property table also catch a property added without its default, encoding or
 * round trip being right. The log is started before a load wherever a test reads the entry that
 * the load leaves.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstring>

#include "CustomLog.h"
#include "TestHelpers.h"
#include "U_LumivueData.h"
#include "ZelRegistry.h"

namespace {

constexpr auto HKCU = TRegRoot::HKEY_CURRENT_USER;
const QString kKey = QString::fromLatin1(TLumivueData::kSettingsKey);
const QString kShared = QString::fromLatin1(TLumivueData::kSharedKey);

// Stores raw values under "settings", then loads a fresh object.
struct TStored {
  // Each TStored brings its own home, so a value put for one case is not there for the next.
  TScopedXdgHome home;
  // Returns void because ASSERT_TRUE needs it. A failed write ends Put only; the calling test runs
  // on.
  void Put(const QString &name, const QVariant &value) {
    ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey, {{name, value}}));
  }
  // The result of Load is dropped. The returned object carries its LoadProblems, which callers
  // check instead.
  TLumivueData Loaded() {
    TLumivueData d;
    d.Load();
    return d;
  }
};

}  // namespace

// An empty store must give every default. This needs a running QGuiApplication with a screen, as
// primaryScreen() is null otherwise.
TEST(LumivueData, FirstStartGivesTheDefaults) {
  TScopedXdgHome home;
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  // Follows the table's own arithmetic. On a screen 1366 wide, 1092.8 rounds to 1093, and the left
  // edge below becomes 273 / 2 = 136 by integer division.
  const int fvh = int(std::nearbyint(screen.height() * 0.8)), fvw = int(std::nearbyint(screen.width() * 0.8));
  const QString loaders =
      "TZELIJL2Loader=1,TZELWicLoader=1,TZELCanonLoader=1,TZELGDIPLoader=0,TZELiemLoader=1,TZELStdLoader=1";
  // The rows stand in the table's declared order, because the loop below compares them with
  // Properties() by index. A new property needs its row at the same place here, and both counts
  // raised.
  const std::vector<std::pair<const char *, QVariant>> expected = {
      {"ThumbSize", 96},
      {"ZELThumbsCacheWidth", 256},
      {"ZELThumbsCacheHeight", 256},
      {"ZELThumbsCachePath", home.CacheHome() + "/ZEL/ThumbsCache/"},
      {"ZELThumbsCacheQuality", 92},
      {"ZELThumbsCacheExt", ".JPG"},
      {"StoreThumbnails", false},
      {"StoreMetadata", false},
      {"RememberFolderParameters", false},
      {"SortMode", 1},
      {"SortAscending", true},
      {"FullScreen", false},
      {"FitImageToScreen", true},
      {"ReduceOnly", false},
      {"BackColor", 0},
      {"AutoApplyFilters", false},
      {"FilterType", 1},
      {"AutoSave", false},
      {"CreateCopy", true},
      {"LastFolder", ""},
      {"Loaders", loaders},
      {"FullViewShowComments", false},
      {"FullViewShowExif", false},
      {"LoadPreview", true},
      {"Interpolation", int(SCALER_ZEL_LINEAR)},
      {"ThumbInterpolation", int(SCALER_ZEL_LINEAR)},
      {"Disable_OpenMP", false},
      {"TreeviewPanel", true},
      {"TreeviewPanelCurrentDock", "tbd_left"},
      {"TreeviewPanelDockPos", 0},
      {"TreeviewPanelFloating", false},
      {"TreeviewPanelHeight", 0},
      {"TreeviewPanelWidth", 250},
      {"TreeviewPanelX", 0},
      {"TreeviewPanelY", 0},
      {"TreeviewPanelSplitHeight", 0},
      {"TreeviewPanelSplitWidth", 0},
      {"FavoritesPanel", true},
      {"FavoritesPanelCurrentDock", "tbd_left"},
      {"FavoritesPanelDockPos", 0},
      {"FavoritesPanelFloating", false},
      {"FavoritesPanelHeight", 130},
      {"FavoritesPanelWidth", 250},
      {"FavoritesPanelX", 0},
      {"FavoritesPanelY", 0},
      {"FavoritesPanelSplitHeight", 130},
      {"FavoritesPanelSplitWidth", 0},
      {"RecentFolders", 5},
      {"DetailPanel", true},
      {"DetailPanelCurrentDock", "tbd_right"},
      {"DetailPanelDockPos", 0},
      {"DetailPanelFloating", false},
      {"DetailPanelHeight", 0},
      {"DetailPanelWidth", 0},
      {"DetailPanelX", 0},
      {"DetailPanelY", 0},
      {"DetailPanelSplitHeight", 0},
      {"DetailPanelSplitWidth", 0},
      {"OperationPanel", true},
      {"OperationPanelCurrentDock", "tbd_right"},
      {"OperationPanelDockPos", 0},
      {"OperationPanelFloating", false},
      {"OperationPanelHeight", 0},
      {"OperationPanelWidth", 0},
      {"OperationPanelX", 0},
      {"OperationPanelY", 0},
      {"OperationPanelSplitHeight", 0},
      {"OperationPanelSplitWidth", 0},
      {"FullviewHeight", fvh},
      {"FullviewWidth", fvw},
      {"FullviewLeft", (screen.width() - fvw) / 2},
      {"FullviewTop", (screen.height() - fvh) / 2},
      {"BlackTheme", true},
      {"ShellbarAutoNext", false},
      {"ShellbarAutoPopup", true},
      {"ShellbarShowIcons", false},
      {"FileFilterEnabled", false},
      {"JpgFilterEnabled", true},
      {"RawFilterEnabled", true},
      {"HiddedFiles", false},
      {"HideFolders", false},
      {"LoadMetadata", true},
      {"SystemFiles", false},
      {"ContinuiousMode", false},
      {"AutoShotTime", 60.0},
      {"FocusLastPicture", true},
      {"DisplayPhotoAfterShooting", true},
      {"InfiniteShoot", true},
      {"NumberOfShoot", 1},
      {"DelayTime", 0.0},
      {"ConnectCameraAtStartup", false},
      {"KeepPicturesInCamera", false},
      {"PromptToSave", false},
      {"SaveFormat", 1},
      {"SaveInSameFolder", true},
      {"SaveFolder", ""},
      {"DebugMode", false},
      {"UpdateExifXmpRating", true},
      {"SelectedScanner", ""},
      {"DisplayScannedImage", false},
      {"ScreenshotPrompt", true},
      {"ScreenshotFilename", "Screenshot"},
      {"ScreenshotHotkey", 0}};
  // Both sizes are asserted before the loop, so that indexing Properties() with a position from
  // this list cannot run past its end.
  ASSERT_EQ(expected.size(), 103u);
  ASSERT_EQ(TLumivueData::Properties().size(), 103u);

  TLumivueData d;
  EXPECT_TRUE(d.Load()) << d.LoadProblems().join(",").toStdString();
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto &[name, value] = expected[i];
    EXPECT_STREQ(TLumivueData::Properties()[i].Name, name) << "declared order";
    const QVariant got = d.Value(name);
    // Compared as text, so that the const char * and number literals above need no exact QVariant
    // type. Text alone would let the string "true" pass for a Boolean, hence the type check that
    // follows.
    EXPECT_EQ(got.toString(), value.toString()) << name;
    EXPECT_EQ(got.typeId() == QMetaType::Bool, value.typeId() == QMetaType::Bool) << name;
  }
  EXPECT_FALSE(TZelRegistry::KeyExists(HKCU, kKey)) << "loading writes nothing";
  EXPECT_EQ(d.Value("thumbsize"), 96) << "names are found whatever their case";
  EXPECT_FALSE(d.Value("NoSuchSetting").isValid());
}

// Runs each stored text through a whole load instead of calling Decode, so that the store's own
// handling of the value is covered too.
TEST(LumivueData, EachEncodingReadsGoodEdgeAndBadTexts) {
  struct Case {
    const char *property;
    QVariant stored;
    QVariant expected;  // invalid: does not convert, the default stays
  };
  // The stored bytes of 60.0. The test of saved reals further down expects the same ten bytes to
  // be written.
  const QByteArray sixty = QByteArray::fromHex("00000000000000F00440");
  // Booleans that should read true use a property whose default is false, and the other way round,
  // so a silent fallback to the default cannot pass. Integers are taken as 32 bits: 4294967295
  // wraps to -1, while 4294967296 no longer fits and is refused. "$" marks hexadecimal for colours
  // only. The colour -16777201 is 0xFF00000F as a signed number, the same as clBtnFace.
  // SCALER_COUNT is the first ordinal past the scalers. A stored list becomes one text joined by
  // commas.
  const Case cases[] = {
      // Booleans
      {"StoreThumbnails", "TRUE", true},
      {"StoreThumbnails", "true", true},
      {"StoreThumbnails", "YES", true},
      {"StoreThumbnails", "Y", true},
      {"StoreThumbnails", " y ", true},
      {"SortAscending", "FALSE", false},
      {"SortAscending", "No", false},
      {"SortAscending", "N", false},
      {"StoreThumbnails", "1", {}},
      {"StoreThumbnails", "", {}},
      {"StoreThumbnails", "maybe", {}},
      {"SortAscending", "TRUEX", {}},
      // Integers (of a property the dialogs give no range)
      {"TreeviewPanelWidth", "128", 128},
      {"TreeviewPanelWidth", " -5 ", -5},
      {"TreeviewPanelWidth", "4294967295", -1},
      {"TreeviewPanelWidth", "2147483647", 2147483647},
      {"TreeviewPanelWidth", "4294967296", {}},
      {"TreeviewPanelWidth", "12px", {}},
      {"TreeviewPanelWidth", "", {}},
      {"TreeviewPanelWidth", "$10", {}},
      {"ThumbSize", "128", 128},
      // Colours
      {"BackColor", "clWhite", 0xFFFFFF},
      {"BackColor", "CLRED", 0x0000FF},
      {"BackColor", "clBtnFace", int(0xFF00000F)},
      {"BackColor", "8421376", 0x808000},
      {"BackColor", "$00123456", 0x123456},
      {"BackColor", "-16777201", int(0xFF00000F)},
      {"BackColor", "clPink", {}},
      {"BackColor", "", {}},
      // Scalers: member name, or the older ordinal
      {"Interpolation", "SCALER_ZEL_LANCZOS", int(SCALER_ZEL_LANCZOS)},
      {"Interpolation", "scaler_zel_fastbox", int(SCALER_ZEL_FASTBOX)},
      {"ThumbInterpolation", "3", int(SCALER_ZEL_FASTLINEAR)},
      {"ThumbInterpolation", "0", int(SCALER_ZEL_BOX)},
      {"Interpolation", QString::number(SCALER_COUNT), {}},
      {"Interpolation", "-1", {}},
      {"Interpolation", "SCALER_NONE", {}},
      // Texts, a list of the store included
      {"LastFolder", "/home/me/Pictures", "/home/me/Pictures"},
      {"LastFolder", "", ""},
      {"Loaders", QStringList{"TZELStdLoader=1", "TZELWicLoader=0"}, "TZELStdLoader=1,TZELWicLoader=0"},
      {"ScreenshotFilename", "a=b; c", "a=b; c"},
      // Extended
      {"AutoShotTime", sixty, 60.0},
      {"DelayTime", QByteArray::fromHex("0000000000000080FF3F"), 1.0},
      {"DelayTime", QByteArray(9, 0), {}},
      {"AutoShotTime", "60", {}},
      {"AutoShotTime", QByteArray::fromHex("0000000000000070FF3F"), {}},
  };
  for (const Case &c : cases) {
    TStored s;
    s.Put(c.property, c.stored);
    // Never loaded, so it holds the plain defaults that a refused value must leave in place.
    TLumivueData fresh;
    const TLumivueData d = s.Loaded();
    const QString what = QString("%1 = %2").arg(c.property, c.stored.toString());
    if (c.expected.isValid()) {
      EXPECT_TRUE(d.LoadProblems().isEmpty()) << what.toStdString();
      EXPECT_EQ(d.Value(c.property).toString(), c.expected.toString()) << what.toStdString();
    } else {
      // The whole list is compared: just this one property may be named, and in its declared
      // spelling.
      EXPECT_EQ(d.LoadProblems(), QStringList{c.property}) << what.toStdString();
      EXPECT_EQ(d.Value(c.property), fresh.Value(c.property)) << what.toStdString();
    }
  }
}

// One unreadable value between two good ones: Load answers false, yet SortMode and LastFolder must
// still arrive.
TEST(LumivueData, ABadValueKeepsItsDefaultAndTheRestLoads) {
  TScopedXdgHome home;
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kKey,
                                        {{"ThumbSize", "huge"}, {"SortMode", 4}, {"LastFolder", "/photos"}}));
  Tlog log;
  // Started before the load, so that its warning is caught. ThumbSize is the one bad value, so the
  // last entry should be about it.
  log.Start();
  TLumivueData d;
  EXPECT_FALSE(d.Load());
  EXPECT_EQ(d.ThumbSize, 96);
  EXPECT_EQ(d.SortMode, 4);
  EXPECT_EQ(d.LastFolder, "/photos");
  const QString entry = log.LastLogEntry();
  EXPECT_TRUE(entry.contains("ThumbSize") && entry.contains("huge")) << entry.toStdString();
}

// A stored size or count beyond what the dialogs offer (an edited or a
// damaged store: ThumbSize=1000000 gave cells of a million pixels and a
// size slider without its knob) is held to the range, and said in the log;
// values inside stay as they are.
TEST(LumivueData, StoredSizesAreHeldToTheRangesTheDialogsOffer) {
  // All the stored numbers fit in 32 bits, so they convert first and are then held to the range.
  // 2000000000 gives 32768 and is not refused. Values on a limit (512) or inside it (200, 7) must
  // come through unchanged.
  const struct {
    const char *Name;
    QVariant Stored;
    double Loaded;
  } cases[] = {
      {"ThumbSize", 1000000, 512},    {"ThumbSize", -1, 32},
      {"ThumbSize", 0, 32},           {"ThumbSize", 200, 200},
      {"ThumbSize", 512, 512},        {"ZELThumbsCacheWidth", 99999, 2048},
      {"ZELThumbsCacheHeight", 0, 1}, {"RecentFolders", 1000000000, 10},
      {"RecentFolders", -3, 0},       {"RecentFolders", 7, 7},
      {"NumberOfShoot", 1, 1},        {"NumberOfShoot", 2000000000, 32768},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + c.Stored.toString().toStdString());
    TStored store;
    store.Put(QString::fromLatin1(c.Name), c.Stored);
    Tlog log;
    log.Start();
    const TLumivueData d = store.Loaded();
    EXPECT_EQ(d.Value(QString::fromLatin1(c.Name)).toDouble(), c.Loaded);
    // Only a value that was changed has to be logged.
    if (c.Stored.toDouble() != c.Loaded) {
      // The name, and the stored value written out whole ("1000000", not "1e+06").
      EXPECT_TRUE(log.LastLogEntry().contains(QString::fromLatin1(c.Name)))
          << log.LastLogEntry().toStdString();
      EXPECT_TRUE(log.LastLogEntry().contains(QStringLiteral(" %1 is out").arg(c.Stored.toString())))
          << log.LastLogEntry().toStdString();
    }
  }
  // The reals of the camera page, and the shared quality.
  TScopedXdgHome home;
  // The fields are set directly, past SetValue, to get values outside the range into the store.
  TLumivueData big;
  big.DelayTime = 1e30;
  big.AutoShotTime = -5;
  ASSERT_TRUE(big.Save());
  // Must come after Save, which writes the shared quality as well and would replace the 1000 with
  // the default 92.
  ASSERT_TRUE(TZelRegistry::WriteValues(HKCU, kShared, {{"ThumbQuality", 1000}}));
  TLumivueData d;
  d.Load();
  EXPECT_EQ(d.DelayTime, 3600.0);
  EXPECT_EQ(d.AutoShotTime, 0.0);
  // The shared value is held to the range too, not just those under the settings key.
  EXPECT_EQ(d.ZELThumbsCacheQuality, 100);
  // Every range names a property, and holds its default.
  const TLumivueData defaults;
  // A misspelt name in the ranges would match no property and so limit nothing. A default outside
  // its range would change on the first load after a save.
  for (const TLumivueRange &r : TLumivueData::Ranges()) {
    SCOPED_TRACE(r.Name);
    ASSERT_NE(TLumivueData::FindProperty(QString::fromLatin1(r.Name)), nullptr);
    const double value = defaults.Value(QString::fromLatin1(r.Name)).toDouble();
    EXPECT_TRUE(value >= r.Low && value <= r.High);
  }
}

TEST(LumivueData, ExtendedValuesAreTheTenBytesOfTheMachinesLongDouble) {
  TScopedXdgHome home;
  TLumivueData d;
  d.AutoShotTime = 60.0;
  d.DelayTime = 0.1;
  ASSERT_TRUE(d.Save());
  EXPECT_EQ(TZelRegistry::ReadBinary(HKCU, kKey, "AutoShotTime"),
            QByteArray::fromHex("00000000000000F00440"));
  // The literal is a double widened to long double, just like the field. 0.1L would have more
  // correct digits and so other bytes. Only the first ten bytes carry the value; the rest of a
  // long double is padding on x86.
  const long double ld = 0.1;
  EXPECT_EQ(TZelRegistry::ReadBinary(HKCU, kKey, "DelayTime"),
            QByteArray(reinterpret_cast<const char *>(&ld), 10));
}

// Every property gets a value that is not its default, so one that Save or Load leaves out shows
// up as a difference.
TEST(LumivueData, SaveThenLoadIsTheIdentity) {
  TScopedXdgHome home;
  TLumivueData a;
  // A value other than the default for every property.
  int n = 0;
  for (const TLumivueProperty &p : TLumivueData::Properties()) {
    ++n;
    const QVariant v = a.Value(p.Name);
    switch (p.Kind) {
      case LDK_INTEGER:
        if (const TLumivueRange *r = TLumivueData::Range(p.Name)) {
          // Inside the range the dialogs offer, which a load holds to.
          const int middle = int((r->Low + r->High) / 2);
          // ThumbSize gets (32 + 512) / 2 = 272. For RecentFolders the middle of 0 to 10 is 5,
          // which is its default, so it takes 0 + 1 = 1 instead.
          ASSERT_TRUE(a.SetValue(p.Name, middle != v.toInt() ? middle : int(r->Low) + 1));
        } else {
          // The running number helps to tell properties apart if two get mixed up:
          // TreeviewPanelWidth, the 33rd, becomes 250 + 1000 + 33 = 1283.
          ASSERT_TRUE(a.SetValue(p.Name, v.toInt() + 1000 + n));
        }
        break;
      case LDK_BOOLEAN:
        ASSERT_TRUE(a.SetValue(p.Name, !v.toBool()));
        break;
      case LDK_STRING:
        // Holds a non-ASCII letter, a comma, quotes and an equals sign, which a text store has to
        // escape or keep. The final slash matters for ZELThumbsCachePath: a load adds one where it
        // is missing, and the texts would then differ.
        ASSERT_TRUE(a.SetValue(p.Name, QStringLiteral("/tmp/ü, \"x\" = %1/").arg(n)));
        break;
      case LDK_COLOR:
        // A colour without an identifier, so this goes through the number form. The named form is
        // checked at the end of the test.
        ASSERT_TRUE(a.SetValue(p.Name, 0x123456));
        break;
      case LDK_SCALER:
        ASSERT_TRUE(a.SetValue(p.Name, int(SCALER_SWS_LANCZOS)));
        break;
      case LDK_EXTENDED:
        // Has no finite binary form, yet must come back exactly: the 80-bit value has room for
        // every bit of a double. The running number stays small enough for the 0 to 3600 range of
        // AutoShotTime and DelayTime.
        ASSERT_TRUE(a.SetValue(p.Name, 1.0 / 3.0 + n));
        break;
    }
  }
  ASSERT_TRUE(a.Save());
  TLumivueData b;
  // A second object does the reading, so nothing can survive merely by staying in memory.
  ASSERT_TRUE(b.Load()) << b.LoadProblems().join(",").toStdString();
  for (const TLumivueProperty &p : TLumivueData::Properties())
    EXPECT_EQ(b.Value(p.Name), a.Value(p.Name)) << p.Name;

  // What the store holds, as other tools read it.
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "StoreThumbnails", ""), "TRUE");
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "SortAscending", ""), "FALSE");
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "Interpolation", ""), "SCALER_SWS_LANCZOS");
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, kKey, "BackColor", 0), 0x123456) << "a colour without a name";
  // The shared key uses shorter names than the properties: ThumbPath, ThumbQuality and ThumbExt.
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kShared, "ThumbPath", ""), a.ZELThumbsCachePath);
  EXPECT_EQ(TZelRegistry::ReadInteger(HKCU, kShared, "ThumbQuality", 0), a.ZELThumbsCacheQuality);
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kShared, "ThumbExt", ""), a.ZELThumbsCacheExt);
  // The files a user finds, named as the other programs name them.
  EXPECT_TRUE(QFileInfo::exists(home.ConfigHome() + "/Tenvaro/Lumivue.conf"));
  // The first two parts of a key below "Software" name the folder and the file; with "ZEL" alone,
  // it names both.
  EXPECT_TRUE(QFileInfo::exists(home.ConfigHome() + "/ZEL/ZEL.conf"));

  // Saved over the first object's values in the same home, so each of them must be replaced, even
  // by a default.
  TLumivueData defaults;
  defaults.BackColor = clWhite;
  ASSERT_TRUE(defaults.Save());
  EXPECT_EQ(TZelRegistry::ReadString(HKCU, kKey, "BackColor", ""), "clWhite");
  EXPECT_EQ(TZelRegistry::ValueNames(HKCU, kKey).size(), 103)
      << "every property is written, defaults included";
}

// Neither object may take the three values from the settings key: not when the shared ones are
// missing, nor when they are there.
TEST(LumivueData, SharedThumbnailCacheValuesHoldOverTheSettingsCopies) {
  TScopedXdgHome home;
  ASSERT_TRUE(TZelRegistry::WriteValues(
      HKCU, kKey,
      {{"ZELThumbsCachePath", "/old/"}, {"ZELThumbsCacheQuality", 50}, {"ZELThumbsCacheExt", ".PNG"}}));
  {
    // The settings copies differ from the defaults on purpose (50 against 92), so reading them by
    // mistake would show.
    TLumivueData d;
    d.Load();
    EXPECT_EQ(d.ZELThumbsCachePath, TLumivueData::DefaultThumbsCachePath()) << "no shared value: the default";
    EXPECT_EQ(d.ZELThumbsCacheQuality, 92);
    EXPECT_EQ(d.ZELThumbsCacheExt, ".JPG");
  }
  // Written without a final slash, to see that the load adds it.
  ASSERT_TRUE(TZelRegistry::WriteValues(
      HKCU, kShared, {{"ThumbPath", "/cache/thumbs"}, {"ThumbQuality", 70}, {"ThumbExt", ".JPEG"}}));
  TLumivueData d;
  d.Load();
  EXPECT_EQ(d.ZELThumbsCachePath, "/cache/thumbs/") << "read with its trailing slash";
  EXPECT_EQ(d.ZELThumbsCacheQuality, 70);
  EXPECT_EQ(d.ZELThumbsCacheExt, ".JPEG");
}

TEST(LumivueData, AssignCopiesAllButTwo) {
  TLumivueData a, b;
  a.ThumbSize = 300;
  a.LastFolder = "/x";
  a.AutoShotTime = 2.5;
  // Both excluded properties are false by default. They are set to true here so that a copy made
  // by mistake would be seen in b.
  a.RememberFolderParameters = true;
  a.Disable_OpenMP = true;
  b.Assign(a);
  EXPECT_EQ(b.ThumbSize, 300);
  EXPECT_EQ(b.LastFolder, "/x");
  EXPECT_EQ(b.AutoShotTime, 2.5);
  EXPECT_FALSE(b.RememberFolderParameters);
  EXPECT_FALSE(b.Disable_OpenMP);
}

// Covers numbers, the stored text forms and an unknown name.
TEST(LumivueData, SetValueByNameRefusesWhatDoesNotConvert) {
  TLumivueData d;
  EXPECT_TRUE(d.SetValue("ThumbSize", 120));
  EXPECT_TRUE(d.SetValue("SortAscending", "NO"));
  EXPECT_TRUE(d.SetValue("BackColor", "clRed"));
  EXPECT_TRUE(d.SetValue("Interpolation", "SCALER_ZEL_HANN"));
  EXPECT_FALSE(d.SetValue("ThumbSize", "big"));
  EXPECT_FALSE(d.SetValue("Interpolation", 999));
  EXPECT_FALSE(d.SetValue("Nothing", 1));
  // Still 120 from the first call: the refused "big" neither changed the property nor put it back
  // to its default of 96.
  EXPECT_EQ(d.ThumbSize, 120);
  EXPECT_FALSE(d.SortAscending);
  // Red is the lowest byte of a colour, so clRed is 0x0000FF and not 0xFF0000.
  EXPECT_EQ(d.BackColor, 0x0000FF);
  // Shows also that the refused ordinal 999 left the earlier scaler alone.
  EXPECT_EQ(d.Interpolation, SCALER_ZEL_HANN);
}
