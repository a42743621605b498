// The camera seam over libgphoto2, opened at run time by absolute path from
// the system's library folders and bound all-or-nothing: a library missing
// one entry point is not used. The headers give the types only; every call
// goes through the table bound here.
//
// libgphoto2 has no callbacks for camera events: TAppMaster's poller calls
// WaitForEvent, which waits in gp_camera_wait_for_event. The shooting
// properties are libgphoto2's configuration widgets; a value is the index of
// the widget's current choice.
//
// Thread contract: the library state is shared (and kept alive) by the
// backend and every camera it opened; a camera is used by one thread at a
// time (TAppMaster serialises).

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-file.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>
#include <gphoto2/gphoto2-widget.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "DynamicLibrary.h"
#include "EDSDKApi.h"

namespace {

// The name carries the library's ABI number. Structures such as CameraAbilities are passed by
// value, so the loaded library must lay them out as the headers used for this build do.
constexpr char kLibraryName[] = "libgphoto2.so.6";

// libgphoto2 opens its camera and port drivers inside some calls and closes
// them again before the call returns or when the camera goes; what the
// drivers keep allocated outlives them, with no module left mapped that a
// leak report could name or a suppression match. The leak checker leaves
// out what is allocated during those calls alone: everything of ours
// around them stays checked.
template <class Call>
auto DriverCall(Call &&call) {
#if defined(__SANITIZE_ADDRESS__)
  // Lives until the function returns, so it spans the whole of call, and it affects the current
  // thread alone.
  __lsan::ScopedDisabler driverAllocations;
#endif
  return call();
}

// One list produces both the pointer fields of TGphoto2 and the symbol table bound in
// CreateGphoto2Backend. A function added here therefore also becomes a requirement for using the
// library.
#define ZEL_GP_ENTRIES(X)                                                                                   \
  X(gp_context_new)                                                                                         \
  X(gp_context_unref)                                                                                       \
  X(gp_context_set_progress_funcs) X(gp_context_set_cancel_func) X(gp_list_new) X(gp_list_free)             \
      X(gp_list_count) X(gp_list_get_name) X(gp_list_get_value) X(gp_camera_autodetect) X(gp_camera_new)    \
          X(gp_camera_unref) X(gp_camera_init) X(gp_camera_exit) X(gp_camera_set_abilities)                 \
              X(gp_camera_set_port_info) X(gp_abilities_list_new) X(gp_abilities_list_free)                 \
                  X(gp_abilities_list_load) X(gp_abilities_list_lookup_model)                               \
                      X(gp_abilities_list_get_abilities) X(gp_port_info_list_new) X(gp_port_info_list_free) \
                          X(gp_port_info_list_load) X(gp_port_info_list_lookup_path)                        \
                              X(gp_port_info_list_get_info) X(gp_camera_get_single_config)                  \
                                  X(gp_camera_set_single_config) X(gp_widget_get_type)                      \
                                      X(gp_widget_count_choices) X(gp_widget_get_choice)                    \
                                          X(gp_widget_get_value) X(gp_widget_set_value) X(gp_widget_free)   \
                                              X(gp_camera_capture) X(gp_camera_wait_for_event)              \
                                                  X(gp_camera_folder_list_files)                            \
                                                      X(gp_camera_folder_list_folders)                      \
                                                          X(gp_camera_file_get_info) X(gp_camera_file_get)  \
                                                              X(gp_file_new_from_fd) X(gp_file_unref)       \
                                                                  X(gp_camera_get_storageinfo)

// The pointers are valid only as long as Library stays loaded, which is why both sit in one object
// that the backend, its cameras and their contexts share.
struct TGphoto2 {
// decltype reads the type from the header's declaration without using the function, so no
// link-time dependency on libgphoto2 arises.
#define ZEL_GP_FIELD(name) decltype(&::name) name = nullptr;
  ZEL_GP_ENTRIES(ZEL_GP_FIELD)
#undef ZEL_GP_FIELD
  std::unique_ptr<TDynamicLibrary> Library;
};

// Meant for GP_OK or a negative code. Some libgphoto2 calls return an index or a count on success,
// and a positive number would land in the default case, so such results are compared with GP_OK
// before they get here.
EdsError FromGp(int rc) {
  switch (rc) {
    case GP_OK:
      return EDS_ERR_OK;
    case GP_ERROR_NO_MEMORY:
      return EDS_ERR_MEM_ALLOC_FAILED;
    case GP_ERROR_NOT_SUPPORTED:
      return EDS_ERR_NOT_SUPPORTED;
    case GP_ERROR_BAD_PARAMETERS:
      return EDS_ERR_INVALID_PARAMETER;
    case GP_ERROR_CANCEL:
      return EDS_ERR_OPERATION_CANCELLED;
    case GP_ERROR_CAMERA_BUSY:
      return EDS_ERR_DEVICE_BUSY;
    case GP_ERROR_MODEL_NOT_FOUND:
      return EDS_ERR_DEVICE_NOT_FOUND;
    case GP_ERROR_FILE_NOT_FOUND:
      return EDS_ERR_FILE_NOT_FOUND;
    case GP_ERROR_DIRECTORY_NOT_FOUND:
      return EDS_ERR_DIR_NOT_FOUND;
    // The port failures and a timeout are folded into one code: to the rest of the program the
    // connection is gone, whichever step of the transfer noticed it.
    case GP_ERROR_IO:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_IO_USB_CLAIM:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_WRITE:
    case GP_ERROR_IO_INIT:
    case GP_ERROR_TIMEOUT:
      return EDS_ERR_COMM_DISCONNECTED;
    default:
      return EDS_ERR_INTERNAL_ERROR;
  }
}

// One context per camera: its progress and cancel functions report to the
// download running on it.
struct TContext {
  // Must stay declared ahead of Context, whose initialiser already calls through it.
  std::shared_ptr<TGphoto2> Gp;
  GPContext *Context = nullptr;
  // Points at the caller's function during a Download and is null otherwise, so progress from
  // other calls on this context is ignored.
  const TEdsProgress *Progress = nullptr;
  float Target = 0;
  bool Cancelled = false;

  // The context keeps this as its callback data, so the object must not change address; the
  // deleted copy operations also rule out moves. Context stays null when the library cannot create
  // one, and users have to test it.
  explicit TContext(std::shared_ptr<TGphoto2> gp) : Gp(std::move(gp)), Context(Gp->gp_context_new()) {
    if (!Context) return;
    Gp->gp_context_set_progress_funcs(Context, &Start, &Update, &Stop, this);
    Gp->gp_context_set_cancel_func(Context, &Cancel, this);
  }
  ~TContext() {
    if (Context) Gp->gp_context_unref(Context);
  }
  TContext(const TContext &) = delete;
  TContext &operator=(const TContext &) = delete;

  // The returned number identifies the operation in later callbacks. A constant is enough because
  // Update and Stop ignore it.
  static unsigned int Start(GPContext *, float target, const char *, void *data) {
    static_cast<TContext *>(data)->Target = target;
    return 1;
  }
  static void Update(GPContext *, unsigned int, float current, void *data) {
    auto *self = static_cast<TContext *>(data);
    // An empty function cannot be called, and a target of zero would make the division below
    // meaningless.
    if (!self->Progress || !*self->Progress || self->Target <= 0) return;
    // With a target of 4000, a current value of 1000 gives 25; 5000 is capped at 100.
    const int percent = int(std::min(100.0f, current * 100.0f / self->Target));
    // Update has no way to stop the transfer itself. It leaves a flag, which Cancel returns when
    // the library next asks, and the flag stays set until the next Download clears it.
    if ((*self->Progress)(percent)) self->Cancelled = true;
  }
  static void Stop(GPContext *, unsigned int, void *) {}
  static GPContextFeedback Cancel(GPContext *, void *data) {
    return static_cast<TContext *>(data)->Cancelled ? GP_CONTEXT_FEEDBACK_CANCEL : GP_CONTEXT_FEEDBACK_OK;
  }
};

struct TListOwner {
  TGphoto2 &Gp;
  CameraList *List = nullptr;
  // The return code is dropped; users test List for null instead.
  explicit TListOwner(TGphoto2 &gp) : Gp(gp) { Gp.gp_list_new(&List); }
  ~TListOwner() {
    if (List) Gp.gp_list_free(List);
  }
  TListOwner(const TListOwner &) = delete;
  TListOwner &operator=(const TListOwner &) = delete;
};

// Starts out empty and is filled by Widget or SendStatusCommand. It frees the widget on every
// return path, so callers must not keep strings obtained from the widget beyond the owner's scope.
struct TWidgetOwner {
  TGphoto2 &Gp;
  CameraWidget *Widget = nullptr;
  explicit TWidgetOwner(TGphoto2 &gp) : Gp(gp) {}
  ~TWidgetOwner() {
    if (Widget) Gp.gp_widget_free(Widget);
  }
  TWidgetOwner(const TWidgetOwner &) = delete;
  TWidgetOwner &operator=(const TWidgetOwner &) = delete;
};

// Null means the property has no widget. That includes kEdsPropProductName, which the camera class
// answers from its model name before coming here, and kEdsPropAll.
const char *WidgetName(uint32_t id) {
  switch (id) {
    case kEdsPropAEMode:
      return "autoexposuremode";
    case kEdsPropISOSpeed:
      return "iso";
    case kEdsPropAv:
      return "aperture";
    case kEdsPropTv:
      return "shutterspeed";
    case kEdsPropSaveTo:
      return "capturetarget";
    default:
      return nullptr;
  }
}

struct TCameraRef {
  QString Model;
  QString Port;
};

// One camera, known by model and port until OpenSession turns these into a live handle. Property
// calls fetch a fresh widget each time, so values are read from the library's current
// configuration and not from a copy kept here.
class TGphoto2Camera final : public TEdsCamera {
 public:
  // FContext is built from FGp, not from the moved-from parameter, which relies on FGp being
  // declared first.
  TGphoto2Camera(std::shared_ptr<TGphoto2> gp, TCameraRef ref)
      : FGp(std::move(gp)), FRef(std::move(ref)), FContext(FGp) {}

  // Runs while FContext and FGp are still alive, both of which closing the camera needs.
  ~TGphoto2Camera() override { CloseSession(); }

  TEdsDeviceInfo DeviceInfo() const override { return {FRef.Port, FRef.Model, 0}; }

  // Chooses the driver by model, then the port by path, then connects. rc carries a failure past
  // the remaining steps to the single cleanup below, and FCamera is set only after everything has
  // succeeded, so a failed open can be tried again.
  EdsError OpenSession() override {
    if (FCamera) return EDS_ERR_OK;
    if (!FContext.Context) return EDS_ERR_MEM_ALLOC_FAILED;
    TGphoto2 &gp = *FGp;
    Camera *camera = nullptr;
    if (int rc = gp.gp_camera_new(&camera); rc < GP_OK) return FromGp(rc);
    int rc = GP_OK;
    CameraAbilitiesList *abilities = nullptr;
    if (gp.gp_abilities_list_new(&abilities) >= GP_OK) {
      rc = DriverCall([&] { return gp.gp_abilities_list_load(abilities, FContext.Context); });
      // The lookup returns an index or a negative code. The index is kept apart from rc, so a
      // model at position 12 is not mistaken for a status.
      const int model =
          rc >= GP_OK ? gp.gp_abilities_list_lookup_model(abilities, FRef.Model.toUtf8().constData()) : rc;
      CameraAbilities a;
      rc = model >= GP_OK ? gp.gp_abilities_list_get_abilities(abilities, model, &a) : model;
      if (rc >= GP_OK) rc = gp.gp_camera_set_abilities(camera, a);
      gp.gp_abilities_list_free(abilities);
    }
    GPPortInfoList *ports = nullptr;
    // Skipped when choosing the driver failed, which keeps the earlier error in rc as the one
    // reported.
    if (rc >= GP_OK && (rc = gp.gp_port_info_list_new(&ports)) >= GP_OK) {
      rc = DriverCall([&] { return gp.gp_port_info_list_load(ports); });
      const int port =
          rc >= GP_OK ? gp.gp_port_info_list_lookup_path(ports, FRef.Port.toUtf8().constData()) : rc;
      GPPortInfo info;
      rc = port >= GP_OK ? gp.gp_port_info_list_get_info(ports, port, &info) : port;
      if (rc >= GP_OK) rc = gp.gp_camera_set_port_info(camera, info);
      gp.gp_port_info_list_free(ports);
    }
    // This is where the library opens the chosen camera and port drivers, hence the DriverCall
    // around it and around the matching release.
    if (rc >= GP_OK) rc = DriverCall([&] { return gp.gp_camera_init(camera, FContext.Context); });
    if (rc < GP_OK) {
      DriverCall([&] { return gp.gp_camera_unref(camera); });
      return FromGp(rc);
    }
    FCamera = camera;
    return EDS_ERR_OK;
  }

  // Exit ends the connection, then unref drops the handle. The handle is cleared even when exit
  // reports an error, so the session counts as closed either way and a second call returns OK
  // without touching the camera.
  EdsError CloseSession() override {
    if (!FCamera) return EDS_ERR_OK;
    const int rc = DriverCall([&] { return FGp->gp_camera_exit(FCamera, FContext.Context); });
    DriverCall([&] { return FGp->gp_camera_unref(FCamera); });
    FCamera = nullptr;
    return FromGp(rc);
  }

  EdsError GetPropertyType(uint32_t id, uint32_t &dataType, uint32_t &size) override {
    // Answered without a session, from the name the camera was found under. The size includes the
    // terminating zero: "Directory Browse" has 16 characters and gives 17.
    if (id == kEdsPropProductName) {
      dataType = kEdsDataTypeString;
      size = uint32_t(FRef.Model.toUtf8().size() + 1);
      return EDS_ERR_OK;
    }
    TWidgetOwner widget(*FGp);
    // EDS_ERR_OK is zero, so the condition holds for errors alone.
    if (EdsError e = Widget(id, widget)) return e;
    dataType = kEdsDataTypeUInt32;
    size = 4;
    return EDS_ERR_OK;
  }

  // The library gives the current setting as text, which is searched for among the choices. With
  // choices "100", "200" and "400" and a current "400", the value is 2. The number is thus tied to
  // this camera's list and means nothing on another model.
  EdsError GetPropertyUInt32(uint32_t id, uint32_t &value) override {
    TWidgetOwner widget(*FGp);
    if (EdsError e = Widget(id, widget)) return e;
    const char *current = nullptr;
    if (int rc = FGp->gp_widget_get_value(widget.Widget, &current); rc < GP_OK || !current) return FromGp(rc);
    const QString text = QString::fromUtf8(current);
    if (id == kEdsPropSaveTo) {
      // Drivers word their targets differently, so a mention of a card in any letter case decides;
      // any other target counts as computer only.
      value = text.contains(QLatin1String("card"), Qt::CaseInsensitive) ? kEdsSaveToBoth : kEdsSaveToHost;
      return EDS_ERR_OK;
    }
    const int n = FGp->gp_widget_count_choices(widget.Widget);
    for (int i = 0; i < n; ++i) {
      const char *choice = nullptr;
      if (FGp->gp_widget_get_choice(widget.Widget, i, &choice) >= GP_OK && choice &&
          text == QString::fromUtf8(choice)) {
        value = uint32_t(i);
        return EDS_ERR_OK;
      }
    }
    // The current text is not among the listed choices, so there is no index to give.
    return EDS_ERR_PROPERTIES_UNAVAILABLE;
  }

  EdsError GetPropertyString(uint32_t id, QString &value) override {
    if (id != kEdsPropProductName) return EDS_ERR_PROPERTIES_UNAVAILABLE;
    value = FRef.Model;
    return EDS_ERR_OK;
  }

  // The inverse of GetPropertyUInt32: an index selects a choice, whose text is put into the
  // widget, and the widget is then sent to the camera.
  EdsError SetPropertyUInt32(uint32_t id, uint32_t value) override {
    TWidgetOwner widget(*FGp);
    if (EdsError e = Widget(id, widget)) return e;
    const int n = FGp->gp_widget_count_choices(widget.Widget);
    // A value too large for int turns negative here and is turned away by the range check below.
    int index = int(value);
    if (id == kEdsPropSaveTo) {
      // Internal RAM for the computer only, the memory card to keep a copy.
      const QLatin1String wanted(value == kEdsSaveToBoth ? "card" : "RAM");
      // -1 stands for no match and also keeps the loop going; the first matching choice wins. If
      // none matches, the range check reports an invalid parameter.
      index = -1;
      for (int i = 0; i < n && index < 0; ++i) {
        const char *choice = nullptr;
        if (FGp->gp_widget_get_choice(widget.Widget, i, &choice) >= GP_OK && choice &&
            QString::fromUtf8(choice).contains(wanted, Qt::CaseInsensitive))
          index = i;
      }
    }
    const char *choice = nullptr;
    if (index < 0 || index >= n || FGp->gp_widget_get_choice(widget.Widget, index, &choice) < GP_OK ||
        !choice)
      return EDS_ERR_INVALID_PARAMETER;
    // This changes the local widget only; the camera sees the new setting through
    // gp_camera_set_single_config.
    if (int rc = FGp->gp_widget_set_value(widget.Widget, choice); rc < GP_OK) return FromGp(rc);
    return FromGp(FGp->gp_camera_set_single_config(FCamera, WidgetName(id), widget.Widget, FContext.Context));
  }

  // Lists the indices 0 to n-1, the same numbers the UInt32 getter and setter use.
  EdsError GetPropertyDesc(uint32_t id, TEdsPropertyDesc &desc) override {
    TWidgetOwner widget(*FGp);
    if (EdsError e = Widget(id, widget)) return e;
    desc = TEdsPropertyDesc();
    // A negative error code becomes 0 choices, and 200 choices become 128, the size of the
    // PropDesc array.
    const int n = std::clamp(FGp->gp_widget_count_choices(widget.Widget), 0, 128);
    desc.NumElements = n;
    for (int i = 0; i < n; ++i) desc.PropDesc[i] = i;
    return EDS_ERR_OK;
  }

  EdsError SendCommand(uint32_t command, int32_t) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    if (command != kEdsCommandTakePicture) return EDS_ERR_NOT_SUPPORTED;
    CameraFilePath path{};
    if (int rc = FGp->gp_camera_capture(FCamera, GP_CAPTURE_IMAGE, &path, FContext.Context); rc < GP_OK)
      return FromGp(rc);
    // The capture call itself returns where the picture was stored. Queuing it lets WaitForEvent
    // deliver it in the same form as a file the camera announces.
    FPending.push_back(FileEvent(path));
    return EDS_ERR_OK;
  }

  EdsError SendStatusCommand(uint32_t command) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    CameraWidget *widget = nullptr;
    // A camera without an interface lock needs none.
    if (FGp->gp_camera_get_single_config(FCamera, "uilock", &widget, FContext.Context) < GP_OK)
      return EDS_ERR_OK;
    TWidgetOwner owner(*FGp);
    owner.Widget = widget;
    // Unlike the choice widgets, whose value is a string, this one is given a pointer to an int.
    const int on = command == kEdsStatusUILock ? 1 : 0;
    if (int rc = FGp->gp_widget_set_value(widget, &on); rc < GP_OK) return FromGp(rc);
    return FromGp(FGp->gp_camera_set_single_config(FCamera, "uilock", widget, FContext.Context));
  }

  // Lists the storages whose base directory is reported and absolute. A failed query is not an
  // error here, as the fallback below still gives the caller a place to start.
  EdsError GetVolumes(std::vector<TEdsItemRef> &volumes) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    volumes.clear();
    CameraStorageInformation *storages = nullptr;
    int count = 0;
    if (FGp->gp_camera_get_storageinfo(FCamera, &storages, &count, FContext.Context) >= GP_OK && storages) {
      for (int i = 0; i < count; ++i)
        if ((storages[i].fields & GP_STORAGEINFO_BASE) && storages[i].basedir[0] == '/')
          volumes.push_back(
              Item(QString(),
                   QString::fromUtf8(storages[i].basedir,
                                     int(strnlen(storages[i].basedir, sizeof storages[i].basedir))),
                   true));
      // The library allocates the array with malloc and leaves it to the caller to free.
      std::free(storages);
    }
    // Success therefore yields at least one volume. The name "/" makes Path return "/", the
    // camera's root.
    if (volumes.empty()) volumes.push_back(Item(QString(), QStringLiteral("/"), true));
    return EDS_ERR_OK;
  }

  EdsError GetChildren(const TEdsDirectoryItem &folder, std::vector<TEdsItemRef> &children) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    // Taken before children is cleared: folder may belong to an item that only this vector keeps
    // alive, and it is not touched again afterwards.
    const QString path = folder.Path();
    const QByteArray path8 = path.toUtf8();
    children.clear();
    // Folders come first, then files, each pass with a list of its own so that names of the two
    // kinds do not mix. If the second pass fails, children already holds the folders, so callers
    // must go by the return code.
    for (bool folders : {true, false}) {
      TListOwner list(*FGp);
      if (!list.List) return EDS_ERR_MEM_ALLOC_FAILED;
      const int rc =
          folders
              ? FGp->gp_camera_folder_list_folders(FCamera, path8.constData(), list.List, FContext.Context)
              : FGp->gp_camera_folder_list_files(FCamera, path8.constData(), list.List, FContext.Context);
      if (rc < GP_OK) return FromGp(rc);
      const int n = FGp->gp_list_count(list.List);
      for (int i = 0; i < n; ++i) {
        const char *name = nullptr;
        if (FGp->gp_list_get_name(list.List, i, &name) >= GP_OK && name)
          children.push_back(Item(path, QString::fromUtf8(name), folders));
      }
    }
    return EDS_ERR_OK;
  }

  EdsError GetItemInfo(const TEdsDirectoryItem &item, TEdsDirectoryItemInfo &info) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    info = TEdsDirectoryItemInfo();
    info.FileName = item.Name;
    info.IsFolder = item.IsFolder;
    // For a folder the name and kind are all there is to tell, so the camera is not asked.
    if (item.IsFolder) return EDS_ERR_OK;
    CameraFileInfo fi{};
    if (int rc = FGp->gp_camera_file_get_info(FCamera, item.Folder.toUtf8().constData(),
                                              item.Name.toUtf8().constData(), &fi, FContext.Context);
        rc < GP_OK)
      return FromGp(rc);
    // Drivers mark which fields they filled in; without the size mark, Size stays 0, which then
    // means unknown and not empty.
    if (fi.file.fields & GP_FILE_INFO_SIZE) info.Size = fi.file.size;
    return EDS_ERR_OK;
  }

  // The library writes through a duplicate of fd. Duplicates share one file offset, so the
  // caller's descriptor ends up where the data ended. The expected size is not used.
  EdsError Download(const TEdsDirectoryItem &item, uint64_t, int fd, const TEdsProgress &progress) override {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    // libgphoto2 closes the descriptor it is given with its file.
    const int own = ::dup(fd);
    if (own < 0) return EDS_ERR_FILE_IO_ERROR;
    CameraFile *file = nullptr;
    // Until the file object exists the duplicate is still ours to close. Afterwards it belongs to
    // that object and goes with gp_file_unref, so closing it here as well would be a double close.
    if (int rc = FGp->gp_file_new_from_fd(&file, own); rc < GP_OK) {
      ::close(own);
      return FromGp(rc);
    }
    // Borrows the caller's function for the length of the transfer. It is reset right after, since
    // the reference may not outlive this call.
    FContext.Progress = &progress;
    // A cancel left over from an earlier download would otherwise stop this one at its first
    // check.
    FContext.Cancelled = false;
    const int rc =
        FGp->gp_camera_file_get(FCamera, item.Folder.toUtf8().constData(), item.Name.toUtf8().constData(),
                                GP_FILE_TYPE_NORMAL, file, FContext.Context);
    FContext.Progress = nullptr;
    FGp->gp_file_unref(file);
    // Tested ahead of rc, so a cancelled download is reported as such whatever code the library
    // returned, even if the answer came with the last bytes.
    if (FContext.Cancelled) return EDS_ERR_OPERATION_CANCELLED;
    return FromGp(rc);
  }

  EdsError DownloadComplete(const TEdsDirectoryItem &) override { return EDS_ERR_OK; }

  // Returns OK with Event 0 when nothing happened, so callers must look at the event as well as
  // the code. Our own captures are handed out first, one per call and without waiting.
  EdsError WaitForEvent(int timeoutMs, TEdsEvent &event) override {
    event = TEdsEvent();
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    if (!FPending.empty()) {
      event = FPending.front();
      FPending.pop_front();
      return EDS_ERR_OK;
    }
    // 500 becomes 100 and -1 becomes 0. Calls on a camera are serialised, so a longer wait would
    // hold up the others.
    const int wait = std::clamp(timeoutMs, 0, 100);
    // Sleeping for the same time keeps a caller that polls in a loop from spinning.
    if (FNoEvents) {
      // A driver without events (the directory camera): nothing ever comes.
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      return EDS_ERR_OK;
    }
    CameraEventType type = GP_EVENT_TIMEOUT;
    void *data = nullptr;
    const int rc = FGp->gp_camera_wait_for_event(FCamera, wait, &type, &data, FContext.Context);
    // Remembered so that later calls skip the library; to the caller this is a quiet wait, not an
    // error.
    if (rc == GP_ERROR_NOT_SUPPORTED) {
      FNoEvents = true;
      return EDS_ERR_OK;
    }
    if (rc >= GP_OK && type == GP_EVENT_FILE_ADDED && data)
      event = FileEvent(*static_cast<CameraFilePath *>(data));
    // The event data is malloc memory handed over by the library, whatever the event type, and may
    // be null. FileEvent has already copied the strings it needs.
    std::free(data);
    // Flattens a positive result to GP_OK, which FromGp would otherwise treat as an internal
    // error.
    return FromGp(rc < GP_OK ? rc : GP_OK);
  }

 private:
  // Fetches the widget behind a property and accepts only the two kinds that offer a list of
  // choices, since the callers read the value as a string and work with choice indices. A widget
  // of another kind stays with its owner, which frees it.
  EdsError Widget(uint32_t id, TWidgetOwner &widget) {
    if (!FCamera) return EDS_ERR_SESSION_NOT_OPEN;
    const char *name = WidgetName(id);
    if (!name) return EDS_ERR_PROPERTIES_UNAVAILABLE;
    if (FGp->gp_camera_get_single_config(FCamera, name, &widget.Widget, FContext.Context) < GP_OK ||
        !widget.Widget)
      return EDS_ERR_PROPERTIES_UNAVAILABLE;
    CameraWidgetType type{};
    if (FGp->gp_widget_get_type(widget.Widget, &type) < GP_OK ||
        (type != GP_WIDGET_RADIO && type != GP_WIDGET_MENU))
      return EDS_ERR_PROPERTIES_UNAVAILABLE;
    return EDS_ERR_OK;
  }

  static TEdsItemRef Item(const QString &folder, const QString &name, bool isFolder) {
    auto item = std::make_shared<TEdsDirectoryItem>();
    item->Folder = folder;
    item->Name = name;
    item->IsFolder = isFolder;
    return item;
  }

  // The path fields are fixed-size arrays; strnlen stops at their end even where no terminating
  // zero is found.
  static TEdsEvent FileEvent(const CameraFilePath &path) {
    TEdsEvent event;
    event.Event = kEdsObjectEventTransferRequest;
    event.Item = Item(QString::fromUtf8(path.folder, int(strnlen(path.folder, sizeof path.folder))),
                      QString::fromUtf8(path.name, int(strnlen(path.name, sizeof path.name))), false);
    return event;
  }

  std::shared_ptr<TGphoto2> FGp;
  TCameraRef FRef;
  TContext FContext;
  // Non-null exactly while a session is open; the calls that need the device test it first.
  Camera *FCamera = nullptr;
  // Pictures taken through SendCommand that WaitForEvent has yet to hand out.
  std::deque<TEdsEvent> FPending;
  bool FNoEvents = false;
};

class TGphoto2Backend final : public TEdsBackend {
 public:
  explicit TGphoto2Backend(std::shared_ptr<TGphoto2> gp) : FGp(std::move(gp)) {}
  QString Name() const override { return QStringLiteral("libgphoto2"); }

  EdsError Initialize() override {
    // What initialisation libgphoto2 has: its camera drivers and ports must
    // load, else it is of no use.
    TContext context(FGp);
    if (!context.Context) return EDS_ERR_INTERNAL_ERROR;
    CameraAbilitiesList *abilities = nullptr;
    int rc = FGp->gp_abilities_list_new(&abilities);
    if (rc < GP_OK) return FromGp(rc);
    rc = DriverCall([&] { return FGp->gp_abilities_list_load(abilities, context.Context); });
    // The list served as a check alone; each OpenSession loads one for itself.
    FGp->gp_abilities_list_free(abilities);
    return FromGp(rc);
  }

  // Initialize keeps nothing that needs undoing. The library is unloaded when the last holder of
  // the shared table goes, so a camera still open remains usable.
  void Terminate() override {}

  // Rebuilds the list that OpenCamera indexes, so it has to run first. The camera named in the
  // settings takes index 0. When detection fails the count covers just that camera, or is 0, and
  // the result is still OK.
  EdsError GetCameraCount(int &count) override {
    FCameras.clear();
    const TEdsCameraChoice choice = EdsCameraChoice();
    if (!choice.Model.isEmpty() && !choice.Port.isEmpty()) FCameras.push_back({choice.Model, choice.Port});
    TContext context(FGp);
    TListOwner list(*FGp);
    if (context.Context && list.List &&
        DriverCall([&] { return FGp->gp_camera_autodetect(list.List, context.Context); }) >= GP_OK) {
      const int n = FGp->gp_list_count(list.List);
      for (int i = 0; i < n; ++i) {
        const char *model = nullptr, *port = nullptr;
        if (FGp->gp_list_get_name(list.List, i, &model) < GP_OK ||
            FGp->gp_list_get_value(list.List, i, &port) < GP_OK || !model || !port)
          continue;
        const TCameraRef ref{QString::fromUtf8(model), QString::fromUtf8(port)};
        // Detection may find the named camera too; comparing its port with the first entry keeps
        // it from being listed twice, even if the model is spelled differently.
        if (FCameras.empty() || FCameras.front().Port != ref.Port) FCameras.push_back(ref);
      }
    }
    count = int(FCameras.size());
    return EDS_ERR_OK;
  }

  EdsError OpenCamera(int index, std::unique_ptr<TEdsCamera> &camera) override {
    if (index < 0 || size_t(index) >= FCameras.size()) return EDS_ERR_DEVICE_NOT_FOUND;
    // The camera receives copies of the reference and the shared table, so a later recount or the
    // end of the backend does not disturb it. The device is not contacted until OpenSession.
    camera = std::make_unique<TGphoto2Camera>(FGp, FCameras[size_t(index)]);
    return EDS_ERR_OK;
  }

 private:
  std::shared_ptr<TGphoto2> FGp;
  std::vector<TCameraRef> FCameras;
};

}  // namespace

// Loads the library, then binds the whole list. If either step fails, gp goes out of scope and
// takes the library with it.
std::unique_ptr<TEdsBackend> CreateGphoto2Backend(const std::vector<std::string> &folders, QString *error) {
  std::string why;
  auto gp = std::make_shared<TGphoto2>();
  gp->Library = TDynamicLibrary::LoadFirst(kLibraryName, folders, &why);
  if (gp->Library) {
    std::vector<TDynamicLibrary::TEntry> entries;
// The stringised name is the symbol to look up, and the cast lets the binder store its address in
// the typed field of the same name.
#define ZEL_GP_BIND(name) entries.push_back({#name, reinterpret_cast<void **>(&gp->name)});
    ZEL_GP_ENTRIES(ZEL_GP_BIND)
#undef ZEL_GP_BIND
    if (gp->Library->BindAll(entries, &why)) return std::make_unique<TGphoto2Backend>(gp);
  }
  // The reason comes from whichever step failed; callers not interested in it may pass null.
  if (error) *error = QString::fromStdString(why);
  return nullptr;
}
