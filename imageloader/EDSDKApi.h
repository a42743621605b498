#pragma once
// The camera seam: what tethered shooting needs of a camera (the first
// camera and its device information, a session, the shooting properties
// with their choices, capture, events, volumes, folder listings, downloads
// with progress and cancel, the interface lock) behind one interface, with
// two backends: libgphoto2, opened at run time from the system's library
// folders and bound all-or-nothing (EdsGphoto2.cpp), and a scripted camera
// for the tests (EdsScriptedCamera.h). Without a backend there is simply no
// camera.
//
// The error codes and the property, event and command numbers are the
// camera maker's SDK values the rest of the program speaks; a backend maps
// its own onto them.
//
// Thread contract: LoadEdsSdk, UnloadEdsSdk and SetEdsBackend run on the GUI
// thread while no camera is open. A TEdsCamera is not thread-safe: its owner
// (TAppMaster) serialises every call, the event poller's included.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using EdsError = uint32_t;

inline constexpr EdsError EDS_ERR_OK = 0x00000000;
inline constexpr EdsError EDS_ERR_UNIMPLEMENTED = 0x00000001;
inline constexpr EdsError EDS_ERR_INTERNAL_ERROR = 0x00000002;
inline constexpr EdsError EDS_ERR_MEM_ALLOC_FAILED = 0x00000003;
inline constexpr EdsError EDS_ERR_OPERATION_CANCELLED = 0x00000005;
inline constexpr EdsError EDS_ERR_NOT_SUPPORTED = 0x00000007;
// The system's own code: the camera, volume or folder has no children.
inline constexpr EdsError EDS_ERR_NO_CHILDREN = 0x00000040;
inline constexpr EdsError EDS_ERR_DIR_NOT_FOUND = 0x00000041;
inline constexpr EdsError EDS_ERR_FILE_NOT_FOUND = 0x00000022;
inline constexpr EdsError EDS_ERR_FILE_IO_ERROR = 0x00000020;
inline constexpr EdsError EDS_ERR_FILE_WRITE_ERROR = 0x00000027;
inline constexpr EdsError EDS_ERR_FILE_ALREADY_EXISTS = 0x00000029;
inline constexpr EdsError EDS_ERR_DEVICE_NOT_FOUND = 0x00000080;
inline constexpr EdsError EDS_ERR_DEVICE_BUSY = 0x00000081;
inline constexpr EdsError EDS_ERR_COMM_DISCONNECTED = 0x000000C1;
inline constexpr EdsError EDS_ERR_PROPERTIES_UNAVAILABLE = 0x00000050;
inline constexpr EdsError EDS_ERR_INVALID_PARAMETER = 0x00000060;
inline constexpr EdsError EDS_ERR_INVALID_HANDLE = 0x00000061;
inline constexpr EdsError EDS_ERR_SESSION_NOT_OPEN = 0x00002003;

// Property ids.
inline constexpr uint32_t kEdsPropProductName = 2;
inline constexpr uint32_t kEdsPropSaveTo = 11;
inline constexpr uint32_t kEdsPropAEMode = 1024;
inline constexpr uint32_t kEdsPropISOSpeed = 1026;
inline constexpr uint32_t kEdsPropAv = 1029;
inline constexpr uint32_t kEdsPropTv = 1030;
inline constexpr uint32_t kEdsPropAll = 65535;  // the four shooting properties at once
// Values of kEdsPropSaveTo.
inline constexpr uint32_t kEdsSaveToHost = 2;  // computer only
inline constexpr uint32_t kEdsSaveToBoth = 3;  // memory card and computer

// Property data types.
inline constexpr uint32_t kEdsDataTypeString = 2;
inline constexpr uint32_t kEdsDataTypeUInt32 = 9;

// Commands.
inline constexpr uint32_t kEdsCommandTakePicture = 0;
inline constexpr uint32_t kEdsStatusUILock = 0;
inline constexpr uint32_t kEdsStatusUIUnLock = 1;

// Events.
inline constexpr uint32_t kEdsPropertyEventChanged = 257;
inline constexpr uint32_t kEdsPropertyEventDescChanged = 258;
inline constexpr uint32_t kEdsObjectEventTransferRequest = 520;
inline constexpr uint32_t kEdsStateEventShutdown = 769;

struct TEdsDeviceInfo {
  QString PortName;
  QString DeviceDescription;
  uint32_t DeviceSubType = 0;
};

// At most 128 values; a value of a backend without numbers of its own is
// the index of a choice.
struct TEdsPropertyDesc {
  int32_t Form = 0;
  int32_t Access = 0;
  int32_t NumElements = 0;
  int32_t PropDesc[128] = {};
};

// A volume, folder or file of the camera, by its path on the camera (folders
// separated by "/"). The name is the camera's and may be anything: nothing
// in the program uses it as a path of its own.
struct TEdsDirectoryItem {
  QString Folder;  // the folder holding it, "" for a volume
  QString Name;
  bool IsFolder = false;
  uint64_t Handle = 0;   // the backend's own reference, where it has one
  QString Path() const;  // Folder + "/" + Name
};
using TEdsItemRef = std::shared_ptr<const TEdsDirectoryItem>;

struct TEdsDirectoryItemInfo {
  uint64_t Size = 0;
  bool IsFolder = false;
  uint32_t GroupID = 0;
  uint32_t Option = 0;
  QString FileName;
};

struct TEdsEvent {
  uint32_t Event = 0;  // 0: nothing happened within the wait
  uint32_t Property = 0;
  uint32_t Data = 0;
  TEdsItemRef Item;  // with kEdsObjectEventTransferRequest
};

// Called during a download with the percent done; answering true cancels.
using TEdsProgress = std::function<bool(int percent)>;

class TEdsCamera {
 public:
  virtual ~TEdsCamera() = default;
  virtual TEdsDeviceInfo DeviceInfo() const = 0;

  virtual EdsError OpenSession() = 0;
  virtual EdsError CloseSession() = 0;

  virtual EdsError GetPropertyType(uint32_t id, uint32_t &dataType, uint32_t &size) = 0;
  virtual EdsError GetPropertyUInt32(uint32_t id, uint32_t &value) = 0;
  virtual EdsError GetPropertyString(uint32_t id, QString &value) = 0;
  virtual EdsError SetPropertyUInt32(uint32_t id, uint32_t value) = 0;
  virtual EdsError GetPropertyDesc(uint32_t id, TEdsPropertyDesc &desc) = 0;

  // kEdsCommandTakePicture; the new picture comes back as an event.
  virtual EdsError SendCommand(uint32_t command, int32_t param) = 0;
  // kEdsStatusUILock / kEdsStatusUIUnLock; a camera without a lock answers OK.
  virtual EdsError SendStatusCommand(uint32_t command) = 0;

  virtual EdsError GetVolumes(std::vector<TEdsItemRef> &volumes) = 0;
  virtual EdsError GetChildren(const TEdsDirectoryItem &folder, std::vector<TEdsItemRef> &children) = 0;
  virtual EdsError GetItemInfo(const TEdsDirectoryItem &item, TEdsDirectoryItemInfo &info) = 0;
  // Writes the file's bytes to fd (left open, its offset where the data
  // ended).
  virtual EdsError Download(const TEdsDirectoryItem &item, uint64_t size, int fd,
                            const TEdsProgress &progress) = 0;
  virtual EdsError DownloadComplete(const TEdsDirectoryItem &item) = 0;

  // Waits up to timeoutMs (at most 100) for the next event.
  virtual EdsError WaitForEvent(int timeoutMs, TEdsEvent &event) = 0;
};

class TEdsBackend {
 public:
  virtual ~TEdsBackend() = default;
  virtual QString Name() const = 0;
  virtual EdsError Initialize() = 0;
  virtual void Terminate() = 0;
  // The cameras attached, first the one a setting names (TEdsCameraChoice).
  virtual EdsError GetCameraCount(int &count) = 0;
  virtual EdsError OpenCamera(int index, std::unique_ptr<TEdsCamera> &camera) = 0;
};

// The camera a user names for one that detection misses (a model and a port
// as libgphoto2 spells them: "Directory Browse" and "disk:/media/card").
// Kept in the settings as Camera/Model and Camera/Port.
struct TEdsCameraChoice {
  QString Model;
  QString Port;
};
TEdsCameraChoice EdsCameraChoice();
void SetEdsCameraChoice(const TEdsCameraChoice &choice);

// Opens libgphoto2 and initialises it: true when already loaded or now
// loaded and initialised; false leaves no backend.
bool LoadEdsSdk();
void UnloadEdsSdk();
// Puts a backend in place (the tests' scripted camera); the previous one is
// terminated. Initialises it; false (and no backend) when that fails.
bool SetEdsBackend(std::unique_ptr<TEdsBackend> backend);
// The backend, nullptr when none is loaded and initialised.
TEdsBackend *EdsBackend();
// Raises std::runtime_error naming libgphoto2 when no backend is loaded.
void EdsInitializeSDK();
void EdsTerminateSDK();

// The folders libgphoto2 is looked for in (the system's library folders by
// default). For the tests.
void SetEdsLibraryFolders(const std::vector<std::string> &folders);

// The libgphoto2 backend itself (EdsGphoto2.cpp): nullptr, with the reason,
// when the library is missing, lacks an entry point or cannot start.
std::unique_ptr<TEdsBackend> CreateGphoto2Backend(const std::vector<std::string> &folders, QString *error);
