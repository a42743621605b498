/*
 * Opens the decoder library once per process and hands out its function table, and adapts the
 * program's bitmaps, files and byte arrays to the interfaces the decoders work through.
 * DecoderModule runs the search and the checks under a once flag and keeps the outcome, good or
 * bad, so a failed search is not repeated. The frame sink passes the decoder's questions on to the
 * pixel budget and to the calling thread's progress and cancel state.
 */
#include "ZELDecoderModule.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "AbandonableCall.h"
#include "CustomLog.h"
#include "DynamicLibrary.h"
#include "PixelBudget.h"

namespace {

struct TModuleState {
  // Exactly one of Table and Error is set once Open has returned.
  const TDecoderTable *Table = nullptr;
  // Open for the rest of the process: the libraries' own set-up (and
  // ImageMagick's exit handlers) must not be unloaded under them.
  TDynamicLibrary *Library = nullptr;
  QString Error;
};

// Empty for a path without a slash and for one directly under the root: "/opt/app/bin" gives
// "/opt/app", "/app" gives "".
std::string ParentOf(const std::string &path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::unique_ptr<TDynamicLibrary> OpenModule(std::string &error) {
  const char *chosen = std::getenv("ZEL_DECODERS_MODULE");
  if (chosen && *chosen) return TDynamicLibrary::Load(chosen, &error);
  std::vector<std::string> folders;
  const std::string programFolder = ParentOf(ExecutablePath());
  if (!programFolder.empty())
    folders = {ParentOf(programFolder) + "/lib", programFolder, programFolder + "/lib"};
#ifdef ZEL_DECODERS_MODULE_BUILD_PATH
  folders.push_back(ParentOf(ZEL_DECODERS_MODULE_BUILD_PATH));
#endif
  return TDynamicLibrary::LoadFirst(kDecoderModuleFileName, folders, &error);
}

// The table is accepted only when both its version and its size match; a differing size would mean
// that the two sides disagree on where its entries lie.
TModuleState Open() {
  TModuleState state;
  std::string error;
  auto library = OpenModule(error);
  if (library) {
    using TEntry = const TDecoderTable *(*)();
    const auto entry = reinterpret_cast<TEntry>(library->Symbol(kDecoderModuleEntry));
    const TDecoderTable *table = entry ? entry() : nullptr;
    if (!table)
      error = library->Path() + ": no decoder table";
    else if (table->Version != kDecoderModuleVersion || table->Size != sizeof(TDecoderTable))
      error = library->Path() + ": decoder module of version " + std::to_string(table->Version) + ", " +
              std::to_string(kDecoderModuleVersion) + " needed";
    else
      state.Table = table;
  }
  if (state.Table) {
    // Released from its owner so that it is not closed on return: Table points into the library.
    state.Library = library.release();
  } else {
    state.Error = QStringLiteral("the decoder module is not available: %1").arg(QString::fromStdString(error));
    AddLog(LK_ERROR, QStringLiteral("Decoders: %1").arg(state.Error));
  }
  return state;
}

}  // namespace

const TDecoderTable *DecoderModule(QString *error) {
  static TModuleState state;
  static std::once_flag once;
  std::call_once(once, [] { state = Open(); });
  if (!state.Table && error) *error = state.Error;
  return state.Table;
}

// Returning nullptr refuses the frame. The budget is asked before SetSize, so a picture over it
// allocates nothing.
uint8_t *TBitmapFrameSink::Frame(int width, int height, ptrdiff_t &stride) {
  if (width <= 0 || height <= 0 || !Allows(width, height) || !Bitmap.SetSize(width, height)) return nullptr;
  stride = Bitmap.Stride();
  return reinterpret_cast<uint8_t *>(Bitmap.Bits());
}

bool TBitmapFrameSink::Allows(int64_t width, int64_t height) {
  return WithinPixelBudget(width, height);
}

bool TBitmapFrameSink::AllowsMemory(int64_t bytes, const QString &what) {
  return WithinPixelBudgetMemory(bytes, what);
}

bool TBitmapFrameSink::AllowsPeak(int64_t bytes, const QString &what) {
  return WithinPixelBudgetPeak(bytes, what);
}

int64_t TBitmapFrameSink::PeakBudget() const {
  return PixelBudgetBytes();
}

bool TBitmapFrameSink::Progress(uint64_t position) {
  ReportCallProgress(position);
  return !CallCancelled();
}

int64_t TBitmapFrameSink::PixelBudget() const {
  return ::PixelBudget();
}

void TBitmapFrameSink::Refused(const QString &why) {
  RefuseForLibraryLimits(why);
}

int64_t TFileSourceReader::ReadAt(int64_t offset, void *data, int64_t size) {
  std::optional<TCancelScope> scope;
  // On a decoder's own thread the current flag is not the reader's, so the reader's is put in
  // place for this one read. On the thread that made the reader they match and no scope is needed.
  if (FFlag && CurrentCancelFlag() != FFlag) scope.emplace(FFlag);
  return FSource.ReadAt(offset, data, size);
}

int64_t TByteArrayReader::ReadAt(int64_t offset, void *data, int64_t size) {
  // Reads at or past the end give 0; one that crosses it is cut: 50 bytes at 80 of 100 give 20.
  if (offset < 0 || size <= 0 || offset >= FData.size()) return 0;
  const int64_t n = std::min<int64_t>(size, FData.size() - offset);
  std::memcpy(data, FData.constData() + offset, size_t(n));
  return n;
}
