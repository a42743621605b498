#pragma once
// Lumivue's settings: every user choice of the photo browser in one object,
// stored as one settings key with a value per property.
//
// The properties are one table (LUMIVUE_DATA_PROPERTIES below): name exactly
// as stored, type, how the store writes it, default. Each property is a
// public field under its stored name and is also reachable by name
// (Value/SetValue), which is what the options dialog and the tests use.
//
// Store: "Software\Tenvaro\Lumivue\settings" of the user's settings, one
// value per property, written all at once. Encodings: integers as numbers;
// Booleans "TRUE"/"FALSE" (reading also takes YES/Y/NO/N, in any case);
// colours by their identifier ("clBlack") or as a number when they have none;
// scalers by member name ("SCALER_ZEL_LINEAR"; a number still reads); texts
// as they are; reals (Extended) as the 10 bytes of the 80-bit value. The
// thumbnail-cache values under "Software\ZEL", which the loader framework and
// the other programs share, hold over those under "settings".
//
// A stored value that does not convert leaves its property at the default and
// is named in the log; the rest still loads. A stored size or count outside
// the range the options dialog and the toolbar offer (Range) is held to it,
// and named in the log too.
//
// Thread contract: GUI thread only; no lock.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <optional>
#include <vector>

#include "U_AllResamplers.h"
#include "ZELLoaderOrders.h"

// A colour as the settings store it: 0x00BBGGRR, or a system colour
// (0xFF0000nn) or one of the special values.
using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

enum TLumivueDataKind { LDK_INTEGER, LDK_BOOLEAN, LDK_STRING, LDK_COLOR, LDK_SCALER, LDK_EXTENDED };

// Name, type, encoding, default. Defaults are expressions evaluated in order
// by SetDefaults, so one may use the fields above it and the locals
// `screenWidth` and `screenHeight` (the primary screen's size).
#define LUMIVUE_DATA_PROPERTIES(P)                                               \
  P(ThumbSize, int, LDK_INTEGER, 96)                                             \
  P(ZELThumbsCacheWidth, int, LDK_INTEGER, 256)                                  \
  P(ZELThumbsCacheHeight, int, LDK_INTEGER, 256)                                 \
  P(ZELThumbsCachePath, QString, LDK_STRING, DefaultThumbsCachePath())           \
  P(ZELThumbsCacheQuality, int, LDK_INTEGER, 92)                                 \
  P(ZELThumbsCacheExt, QString, LDK_STRING, QStringLiteral(".JPG"))              \
  P(StoreThumbnails, bool, LDK_BOOLEAN, false)                                   \
  P(StoreMetadata, bool, LDK_BOOLEAN, false)                                     \
  P(RememberFolderParameters, bool, LDK_BOOLEAN, false)                          \
  P(SortMode, int, LDK_INTEGER, 1)                                               \
  P(SortAscending, bool, LDK_BOOLEAN, true)                                      \
  P(FullScreen, bool, LDK_BOOLEAN, false)                                        \
  P(FitImageToScreen, bool, LDK_BOOLEAN, true)                                   \
  P(ReduceOnly, bool, LDK_BOOLEAN, false)                                        \
  P(BackColor, TColor, LDK_COLOR, clBlack)                                       \
  P(AutoApplyFilters, bool, LDK_BOOLEAN, false)                                  \
  P(FilterType, int, LDK_INTEGER, 1)                                             \
  P(AutoSave, bool, LDK_BOOLEAN, false)                                          \
  P(CreateCopy, bool, LDK_BOOLEAN, true)                                         \
  P(LastFolder, QString, LDK_STRING, QString())                                  \
  P(Loaders, QString, LDK_STRING, QString::fromLatin1(kDefaultLoaders))          \
  P(FullViewShowComments, bool, LDK_BOOLEAN, false)                              \
  P(FullViewShowExif, bool, LDK_BOOLEAN, false)                                  \
  P(LoadPreview, bool, LDK_BOOLEAN, true)                                        \
  P(Interpolation, EScaler, LDK_SCALER, SCALER_ZEL_LINEAR)                       \
  P(ThumbInterpolation, EScaler, LDK_SCALER, SCALER_ZEL_LINEAR)                  \
  P(Disable_OpenMP, bool, LDK_BOOLEAN, false)                                    \
  P(TreeviewPanel, bool, LDK_BOOLEAN, true)                                      \
  P(TreeviewPanelCurrentDock, QString, LDK_STRING, QStringLiteral("tbd_left"))   \
  P(TreeviewPanelDockPos, int, LDK_INTEGER, 0)                                   \
  P(TreeviewPanelFloating, bool, LDK_BOOLEAN, false)                             \
  P(TreeviewPanelHeight, int, LDK_INTEGER, 0)                                    \
  P(TreeviewPanelWidth, int, LDK_INTEGER, 250)                                   \
  P(TreeviewPanelX, int, LDK_INTEGER, 0)                                         \
  P(TreeviewPanelY, int, LDK_INTEGER, 0)                                         \
  P(TreeviewPanelSplitHeight, int, LDK_INTEGER, 0)                               \
  P(TreeviewPanelSplitWidth, int, LDK_INTEGER, 0)                                \
  P(FavoritesPanel, bool, LDK_BOOLEAN, true)                                     \
  P(FavoritesPanelCurrentDock, QString, LDK_STRING, QStringLiteral("tbd_left"))  \
  P(FavoritesPanelDockPos, int, LDK_INTEGER, 0)                                  \
  P(FavoritesPanelFloating, bool, LDK_BOOLEAN, false)                            \
  P(FavoritesPanelHeight, int, LDK_INTEGER, 130)                                 \
  P(FavoritesPanelWidth, int, LDK_INTEGER, 250)                                  \
  P(FavoritesPanelX, int, LDK_INTEGER, 0)                                        \
  P(FavoritesPanelY, int, LDK_INTEGER, 0)                                        \
  P(FavoritesPanelSplitHeight, int, LDK_INTEGER, 130)                            \
  P(FavoritesPanelSplitWidth, int, LDK_INTEGER, 0)                               \
  P(RecentFolders, int, LDK_INTEGER, 5)                                          \
  P(DetailPanel, bool, LDK_BOOLEAN, true)                                        \
  P(DetailPanelCurrentDock, QString, LDK_STRING, QStringLiteral("tbd_right"))    \
  P(DetailPanelDockPos, int, LDK_INTEGER, 0)                                     \
  P(DetailPanelFloating, bool, LDK_BOOLEAN, false)                               \
  P(DetailPanelHeight, int, LDK_INTEGER, 0)                                      \
  P(DetailPanelWidth, int, LDK_INTEGER, 0)                                       \
  P(DetailPanelX, int, LDK_INTEGER, 0)                                           \
  P(DetailPanelY, int, LDK_INTEGER, 0)                                           \
  P(DetailPanelSplitHeight, int, LDK_INTEGER, 0)                                 \
  P(DetailPanelSplitWidth, int, LDK_INTEGER, 0)                                  \
  P(OperationPanel, bool, LDK_BOOLEAN, true)                                     \
  P(OperationPanelCurrentDock, QString, LDK_STRING, QStringLiteral("tbd_right")) \
  P(OperationPanelDockPos, int, LDK_INTEGER, 0)                                  \
  P(OperationPanelFloating, bool, LDK_BOOLEAN, false)                            \
  P(OperationPanelHeight, int, LDK_INTEGER, 0)                                   \
  P(OperationPanelWidth, int, LDK_INTEGER, 0)                                    \
  P(OperationPanelX, int, LDK_INTEGER, 0)                                        \
  P(OperationPanelY, int, LDK_INTEGER, 0)                                        \
  P(OperationPanelSplitHeight, int, LDK_INTEGER, 0)                              \
  P(OperationPanelSplitWidth, int, LDK_INTEGER, 0)                               \
  P(FullviewHeight, int, LDK_INTEGER, RoundHalfEven(screenHeight * 0.8))         \
  P(FullviewWidth, int, LDK_INTEGER, RoundHalfEven(screenWidth * 0.8))           \
  P(FullviewLeft, int, LDK_INTEGER, (screenWidth - FullviewWidth) / 2)           \
  P(FullviewTop, int, LDK_INTEGER, (screenHeight - FullviewHeight) / 2)          \
  P(BlackTheme, bool, LDK_BOOLEAN, true)                                         \
  P(ShellbarAutoNext, bool, LDK_BOOLEAN, false)                                  \
  P(ShellbarAutoPopup, bool, LDK_BOOLEAN, true)                                  \
  P(ShellbarShowIcons, bool, LDK_BOOLEAN, false)                                 \
  P(FileFilterEnabled, bool, LDK_BOOLEAN, false)                                 \
  P(JpgFilterEnabled, bool, LDK_BOOLEAN, true)                                   \
  P(RawFilterEnabled, bool, LDK_BOOLEAN, true)                                   \
  P(HiddedFiles, bool, LDK_BOOLEAN, false)                                       \
  P(HideFolders, bool, LDK_BOOLEAN, false)                                       \
  P(LoadMetadata, bool, LDK_BOOLEAN, true)                                       \
  P(SystemFiles, bool, LDK_BOOLEAN, false)                                       \
  P(ContinuiousMode, bool, LDK_BOOLEAN, false)                                   \
  P(AutoShotTime, double, LDK_EXTENDED, 60.0)                                    \
  P(FocusLastPicture, bool, LDK_BOOLEAN, true)                                   \
  P(DisplayPhotoAfterShooting, bool, LDK_BOOLEAN, true)                          \
  P(InfiniteShoot, bool, LDK_BOOLEAN, true)                                      \
  P(NumberOfShoot, int, LDK_INTEGER, 1)                                          \
  P(DelayTime, double, LDK_EXTENDED, 0.0)                                        \
  P(ConnectCameraAtStartup, bool, LDK_BOOLEAN, false)                            \
  P(KeepPicturesInCamera, bool, LDK_BOOLEAN, false)                              \
  P(PromptToSave, bool, LDK_BOOLEAN, false)                                      \
  P(SaveFormat, int, LDK_INTEGER, 1)                                             \
  P(SaveInSameFolder, bool, LDK_BOOLEAN, true)                                   \
  P(SaveFolder, QString, LDK_STRING, QString())                                  \
  P(DebugMode, bool, LDK_BOOLEAN, false)                                         \
  P(UpdateExifXmpRating, bool, LDK_BOOLEAN, true)                                \
  P(SelectedScanner, QString, LDK_STRING, QString())                             \
  P(DisplayScannedImage, bool, LDK_BOOLEAN, false)                               \
  P(ScreenshotPrompt, bool, LDK_BOOLEAN, true)                                   \
  P(ScreenshotFilename, QString, LDK_STRING, QStringLiteral("Screenshot"))       \
  P(ScreenshotHotkey, int, LDK_INTEGER, 0)

// One row of the table, for code that walks the properties.
struct TLumivueProperty {
  const char *Name;
  TLumivueDataKind Kind;
};

// The values a setting may take, where the dialogs offer a range.
struct TLumivueRange {
  const char *Name;
  double Low, High;
};

class TLumivueData {
 public:
  static constexpr const char *kSettingsKey = "Software\\Tenvaro\\Lumivue\\settings";
  // The thumbnail cell's edge the toolbar's slider and the options offer.
  static constexpr int kThumbSizeMin = 32, kThumbSizeMax = 512;
  static constexpr const char *kSharedKey = "Software\\ZEL";
  static constexpr const char *kDefaultLoaders = kLumivueDefaultLoaders;

#define LUMIVUE_DATA_FIELD(name, type, kind, def) type name{};
  LUMIVUE_DATA_PROPERTIES(LUMIVUE_DATA_FIELD)
#undef LUMIVUE_DATA_FIELD

  // Every default (Create).
  TLumivueData();

  // The properties in their declared order.
  static const std::vector<TLumivueProperty> &Properties();
  static const TLumivueProperty *FindProperty(const QString &name);  // any case

  // The defaults of the table, in its order; the four viewer bounds follow
  // the primary screen.
  void SetDefaults();
  // Reads the store. Answers false when some stored value did not convert:
  // those properties keep their defaults, and LoadProblems() names them.
  bool Load();
  // Writes every property, defaults included, with one write of the file,
  // then the three shared thumbnail-cache values. False when a file could
  // not be written.
  bool Save() const;
  // Copies every property of another object except RememberFolderParameters
  // and Disable_OpenMP.
  void Assign(const TLumivueData &other);

  // A property by name (any case): int, bool, QString, double; colours and
  // scalers as int. An invalid QVariant for an unknown name.
  QVariant Value(const QString &name) const;
  // False for an unknown name or a value that does not convert.
  bool SetValue(const QString &name, const QVariant &value);

  // The ranges of the sizes and counts that the dialogs offer, and the one
  // of a property (any case); null when it has none.
  static const std::vector<TLumivueRange> &Ranges();
  static const TLumivueRange *Range(const QString &name);

  const QStringList &LoadProblems() const {
    return FLoadProblems;
  }
  // Whether the last Load found a value for the property (any case): a
  // property never stored holds its default.
  bool WasStored(const QString &name) const {
    return FStoredNames.contains(name.toLower());
  }
  // The correction kind when no kind was ever stored: the add-on where it
  // can be loaded, else the suite's own method (2), so that a first start
  // without the add-on corrects pictures at all. A stored kind stays.
  void DefaultFilterType(bool addOnAvailable);

  // The text a property is stored as, and back (nullopt: does not convert).
  static QVariant Encode(TLumivueDataKind kind, const QVariant &value);
  static std::optional<QVariant> Decode(TLumivueDataKind kind, const QVariant &stored);

  // The thumbnail cache folder when the store names none (with "/").
  static QString DefaultThumbsCachePath();
  // Colour identifiers and scaler member names.
  static QString ColorToIdent(TColor color);
  static std::optional<TColor> IdentToColor(const QString &ident);
  static QString ScalerToIdent(EScaler scaler);
  static std::optional<EScaler> IdentToScaler(const QString &ident);

 private:
  static int RoundHalfEven(double value);
  QStringList FLoadProblems;
  QStringList FStoredNames;  // lower case
};
