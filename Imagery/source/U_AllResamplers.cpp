/*
 * Binds the image scaling library and libswscale at run time and hands their functions to the rest
 * of the program. The first is bound when LoadScalerLibrary is called; libswscale is bound either
 * at once or by the first SwscaleLibraryReady call, under SwscaleLock. Calls to libswscale go
 * through the wrappers in AllResamplers, which report failure while nothing is bound, and
 * SwsPixelFormat supplies the format numbers they take. Freeing clears flags, pointers and numbers
 * before the module is released.
 */
#include "U_AllResamplers.h"

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>

#include "DynamicLibrary.h"

// A plain bool, with no lock around it or the pointers it stands for: loading and freeing the
// image scaling library must not overlap with its use on another thread. The libswscale flag is
// atomic because a first use may bind from any thread.
bool ScalerLibraryLoaded = false;
std::atomic<bool> SwscaleLibraryLoaded{false};

namespace AllResamplers {
Ttvl_getContext tvl_getContext = nullptr;
Ttvl_scale tvl_scale = nullptr;
Ttvl_freeContext tvl_freeContext = nullptr;
TResizeBitmap32omp ResizeBitmap32omp = nullptr;
}  // namespace AllResamplers

namespace {

std::unique_ptr<TDynamicLibrary> ScalerModule;
std::unique_ptr<TDynamicLibrary> SwscaleModule;
// Kept out of the header's reach; other code calls the checking wrappers at the end instead.
Tsws_getContext Bound_sws_getContext = nullptr;
Tsws_scale Bound_sws_scale = nullptr;
Tsws_freeContext Bound_sws_freeContext = nullptr;
Tav_get_pix_fmt Bound_av_get_pix_fmt = nullptr;
std::string ScalerError, SwscaleError;
// Binding and freeing libswscale, and its error text: a binding left for
// the first use may come from any thread.
std::mutex SwscaleLock;
// True while a bind is still owed. The first attempt clears it whether it succeeds or not, so a
// missing library is not searched for again at every query.
std::atomic<bool> SwscaleOnFirstUse{false};
// Counts successful binds only, and freeing does not lower it.
std::atomic<int> SwscaleBindings{0};

// FFmpeg's names of the suite's formats; nullptr where FFmpeg has no format
// of the same layout.
constexpr std::array<const char *, PFMT_COUNT> kSwsNames = [] {
  // Formats not assigned below stay nullptr, which ResolveSwsNumbers turns into -1.
  std::array<const char *, PFMT_COUNT> n{};
  n[PFMT_YUV420P] = "yuv420p";
  n[PFMT_YUV422P] = "yuv422p";
  n[PFMT_YUV440P] = "yuv440p";
  n[PFMT_YUV444P] = "yuv444p";
  n[PFMT_YUV410P] = "yuv410p";
  n[PFMT_YUV411P] = "yuv411p";
  n[PFMT_NV12] = "nv12";
  n[PFMT_NV21] = "nv21";
  n[PFMT_YUYV422] = "yuyv422";
  n[PFMT_UYVY422] = "uyvy422";
  n[PFMT_UYYVYY411] = "uyyvyy411";
  n[PFMT_YUVJ420P] = "yuvj420p";
  n[PFMT_YUVJ422P] = "yuvj422p";
  n[PFMT_YUVJ440P] = "yuvj440p";
  n[PFMT_YUVJ444P] = "yuvj444p";
  n[PFMT_YUVJ411P] = "yuvj411p";
  n[PFMT_RGB48BE] = "rgb48be";
  n[PFMT_RGB48LE] = "rgb48le";
  n[PFMT_ARGB32] = "argb";
  n[PFMT_RGBA32] = "rgba";
  n[PFMT_ABGR32] = "abgr";
  n[PFMT_BGRA32] = "bgra";
  n[PFMT_RGB24] = "rgb24";
  n[PFMT_BGR24] = "bgr24";
  n[PFMT_RGB565BE] = "rgb565be";
  n[PFMT_RGB565LE] = "rgb565le";
  n[PFMT_RGB555BE] = "rgb555be";
  n[PFMT_RGB555LE] = "rgb555le";
  n[PFMT_BGR565BE] = "bgr565be";
  n[PFMT_BGR565LE] = "bgr565le";
  n[PFMT_BGR555BE] = "bgr555be";
  n[PFMT_BGR555LE] = "bgr555le";
  n[PFMT_RGB8] = "rgb8";
  n[PFMT_RGB4_BYTE] = "rgb4_byte";
  n[PFMT_BGR8] = "bgr8";
  n[PFMT_BGR4_BYTE] = "bgr4_byte";
  n[PFMT_RGB4] = "rgb4";
  n[PFMT_BGR4] = "bgr4";
  n[PFMT_GRAY16BE] = "gray16be";
  n[PFMT_GRAY16LE] = "gray16le";
  n[PFMT_GRAY8] = "gray";
  n[PFMT_MONOWHITE] = "monow";
  n[PFMT_MONOBLACK] = "monob";
  n[PFMT_PAL8] = "pal8";
  n[PFMT_YUV420P16LE] = "yuv420p16le";
  n[PFMT_YUV420P16BE] = "yuv420p16be";
  n[PFMT_YUV422P16LE] = "yuv422p16le";
  n[PFMT_YUV422P16BE] = "yuv422p16be";
  n[PFMT_YUV444P16LE] = "yuv444p16le";
  n[PFMT_YUV444P16BE] = "yuv444p16be";
  n[PFMT_RGB444BE] = "rgb444be";
  n[PFMT_RGB444LE] = "rgb444le";
  n[PFMT_BGR444BE] = "bgr444be";
  n[PFMT_BGR444LE] = "bgr444le";
  n[PFMT_Y400A] = "ya8";
  return n;
}();

// Resolved when libswscale is bound: libswscale's number per format.
std::array<int, PFMT_COUNT> SwsNumbers = [] {
  std::array<int, PFMT_COUNT> a{};
  // Zero could not mark "unknown", since it is a real FFmpeg format number (yuv420p).
  a.fill(-1);
  return a;
}();

// Asks for the numbers by name, because FFmpeg's enum values can differ between its versions.
// Without a bound av_get_pix_fmt every entry becomes -1, which is how FreeSwscaleLibrary resets
// the table.
void ResolveSwsNumbers() {
  for (int f = 0; f < PFMT_COUNT; ++f)
    SwsNumbers[size_t(f)] =
        (Bound_av_get_pix_fmt && kSwsNames[size_t(f)]) ? Bound_av_get_pix_fmt(kSwsNames[size_t(f)]) : -1;
}

std::mutex DebugSinkLock;
// Both users hold DebugSinkLock while they touch the returned reference.
TScalerDebugSink &DebugSink() {
  static TScalerDebugSink sink;
  return sink;
}

std::vector<std::string> &FolderOverride() {
  static std::vector<std::string> folders;
  return folders;
}

}  // namespace

std::vector<std::string> ResamplerLibraryFolders() {
  if (!FolderOverride().empty()) return FolderOverride();
  // The program's own folders are listed ahead of the system's.
  std::vector<std::string> folders = TDynamicLibrary::ProgramFolders();
  for (auto &f : TDynamicLibrary::SystemFolders()) folders.push_back(f);
  return folders;
}

// Replaces the whole search list; an empty one brings back the default folders. Only later binds
// are affected. No lock is taken, so call it before another thread can trigger the first use of
// libswscale.
void SetResamplerLibraryFolders(std::vector<std::string> folders) {
  FolderOverride() = std::move(folders);
}

std::string ScalerLibraryError() {
  return ScalerError;
}
std::string SwscaleLibraryError() {
  std::lock_guard<std::mutex> lock(SwscaleLock);
  return SwscaleError;
}

bool LoadScalerLibrary() {
  using namespace AllResamplers;
  if (ScalerLibraryLoaded) return true;
  ScalerError.clear();
  // Held in a local until all entry points are found; otherwise it is released on return. A failed
  // load is not remembered, so the next call searches again.
  auto lib = TDynamicLibrary::LoadFirst(kScalerLibraryName, ResamplerLibraryFolders(), &ScalerError);
  if (lib && lib->BindAll({{"tvl_freeContext", reinterpret_cast<void **>(&tvl_freeContext)},
                           {"tvl_getContext", reinterpret_cast<void **>(&tvl_getContext)},
                           {"tvl_scale", reinterpret_cast<void **>(&tvl_scale)},
                           {"ResizeBitmap32omp", reinterpret_cast<void **>(&ResizeBitmap32omp)}},
                          &ScalerError)) {
    ScalerModule = std::move(lib);
    ScalerLibraryLoaded = true;
    return true;
  }
  // A library without every entry point is not used at all.
  tvl_freeContext = nullptr;
  tvl_getContext = nullptr;
  tvl_scale = nullptr;
  ResizeBitmap32omp = nullptr;
  return false;
}

namespace {

// Under SwscaleLock. The pointers and format numbers are in place before
// the library is said to be bound.
bool BindSwscale() {
  if (SwscaleLibraryLoaded) return true;
  SwscaleError.clear();
  auto lib = TDynamicLibrary::LoadFirst(kSwscaleLibraryName, ResamplerLibraryFolders(), &SwscaleError);
  if (lib && lib->BindAll({{"sws_freeContext", reinterpret_cast<void **>(&Bound_sws_freeContext)},
                           {"sws_getContext", reinterpret_cast<void **>(&Bound_sws_getContext)},
                           {"sws_scale", reinterpret_cast<void **>(&Bound_sws_scale)},
                           // From libavutil, reached through libswscale's own dependency.
                           {"av_get_pix_fmt", reinterpret_cast<void **>(&Bound_av_get_pix_fmt)}},
                          &SwscaleError)) {
    SwscaleModule = std::move(lib);
    ResolveSwsNumbers();
    ++SwscaleBindings;
    SwscaleLibraryLoaded = true;
    return true;
  }
  Bound_sws_freeContext = nullptr;
  Bound_sws_getContext = nullptr;
  Bound_sws_scale = nullptr;
  Bound_av_get_pix_fmt = nullptr;
  return false;
}

}  // namespace

bool LoadSwscaleLibrary() {
  std::lock_guard<std::mutex> lock(SwscaleLock);
  SwscaleOnFirstUse = false;
  return BindSwscale();
}

// Tells whether libswscale can be used, binding it now if that was put off. Once it is bound, the
// answer costs one atomic read and no lock.
bool SwscaleLibraryReady() {
  if (SwscaleLibraryLoaded) return true;
  // The binding thread says bound before it clears the first-use mark: a
  // mark seen cleared means the answer is in.
  if (!SwscaleOnFirstUse) return SwscaleLibraryLoaded;
  std::lock_guard<std::mutex> lock(SwscaleLock);
  // Looked at again under the lock: another thread may have finished the bind while this one
  // waited.
  if (SwscaleOnFirstUse) {
    BindSwscale();
    SwscaleOnFirstUse = false;
  }
  return SwscaleLibraryLoaded;
}

int SwscaleLibraryBindings() {
  return SwscaleBindings;
}

bool FreeScalerLibrary() {
  using namespace AllResamplers;
  const bool was = ScalerLibraryLoaded;
  if (was) {
    // Clear the pointers before the module goes, so nothing can call into
    // unmapped code.
    tvl_freeContext = nullptr;
    tvl_getContext = nullptr;
    tvl_scale = nullptr;
    ResizeBitmap32omp = nullptr;
    ScalerLibraryLoaded = false;
    ScalerModule.reset();
  }
  return was;
}

// Also cancels a bind still owed, so later queries answer false until loading is requested again.
// The wrappers take no lock, so no thread may be scaling with libswscale meanwhile.
bool FreeSwscaleLibrary() {
  std::lock_guard<std::mutex> lock(SwscaleLock);
  SwscaleOnFirstUse = false;
  const bool was = SwscaleLibraryLoaded;
  if (was) {
    SwscaleLibraryLoaded = false;
    Bound_sws_freeContext = nullptr;
    Bound_sws_getContext = nullptr;
    Bound_sws_scale = nullptr;
    Bound_av_get_pix_fmt = nullptr;
    // Must follow the clearing of av_get_pix_fmt: with it null, all numbers fall back to -1 and
    // none outlives the library it came from.
    ResolveSwsNumbers();
    SwscaleModule.reset();
  }
  return was;
}

// The bits tell what is bound on return. When libswscale is left for the first use its bit is
// normally missing, which then does not mean that it failed.
uint8_t LoadResamplerLibraries(TSwscaleBinding swscale) {
  uint8_t bits = 0;
  if (LoadScalerLibrary()) bits |= kScalerLibraryBit;
  if (swscale == TSwscaleBinding::AtOnce) {
    LoadSwscaleLibrary();
  } else {
    std::lock_guard<std::mutex> lock(SwscaleLock);
    // Only marked when not yet bound. After an earlier failed attempt this allows one more search.
    if (!SwscaleLibraryLoaded) SwscaleOnFirstUse = true;
  }
  if (SwscaleLibraryLoaded) bits |= kSwscaleLibraryBit;
  return bits;
}

// The bits name the libraries that were bound until this call.
uint8_t FreeResamplerLibraries() {
  uint8_t bits = 0;
  if (FreeScalerLibrary()) bits |= kScalerLibraryBit;
  if (FreeSwscaleLibrary()) bits |= kSwscaleLibraryBit;
  return bits;
}

// Gives -1 when the format is out of range, unknown to FFmpeg, or libswscale is not bound. It does
// not start a bind that was put off, so call SwscaleLibraryReady first, as SwsResizeBitmap32 does.
int SwsPixelFormat(EPixelFormat format) {
  if (!SwscaleLibraryLoaded || format < 0 || format >= PFMT_COUNT) return -1;
  return SwsNumbers[size_t(format)];
}

// Needs no library, as the names are compiled in.
const char *SwsPixelFormatName(EPixelFormat format) {
  return (format >= 0 && format < PFMT_COUNT) ? kSwsNames[size_t(format)] : nullptr;
}

// An empty sink sends the text to stderr again.
void SetScalerDebugOutput(TScalerDebugSink sink) {
  std::lock_guard<std::mutex> lock(DebugSinkLock);
  DebugSink() = std::move(sink);
}

// The sink runs with the lock held, so it must not call this function or SetScalerDebugOutput: the
// mutex is not recursive.
void ScalerDebugOutput(const std::string &text) {
  std::lock_guard<std::mutex> lock(DebugSinkLock);
  if (DebugSink())
    DebugSink()(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

namespace AllResamplers {

void *sws_getContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags,
                     void *srcFilter, void *dstFilter, const double *param) {
  // Null is also libswscale's own answer to a failure, so callers need a single check.
  if (!Bound_sws_getContext) return nullptr;
  return Bound_sws_getContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,
                              param);
}

int sws_scale(void *context, const uint8_t *const src[], const int srcStride[], int srcSliceY, int srcSliceH,
              uint8_t *const dst[], const int dstStride[]) {
  // A negative count fails the "lines > 0" test in SwsResizeBitmap32.
  if (!Bound_sws_scale) return -1;
  return Bound_sws_scale(context, src, srcStride, srcSliceY, srcSliceH, dst, dstStride);
}

void sws_freeContext(void *context) {
  // Does nothing once the library is gone, so contexts have to be freed before FreeSwscaleLibrary.
  if (Bound_sws_freeContext) Bound_sws_freeContext(context);
}

}  // namespace AllResamplers
