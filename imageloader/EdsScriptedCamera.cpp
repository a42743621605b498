/*
 * Answers the camera interface out of a JSON object that backend and cameras share through one
 * TEdsScript. Calls that return an error code pass through TEdsScript::Step, which counts and logs
 * them and may answer with a scripted error; Download alone still does some work after one. A
 * camera builds its state once, in its constructor, as a flat table of nodes, a property map and
 * an event list. Items handed out carry their node's index as Handle, so nodes are appended and
 * never removed or reordered. Step takes FLock itself, so it must be called without that lock
 * held.
 */
#include "EdsScriptedCamera.h"

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>

namespace {

// Volumes, folders and files share this one type and one table, FNodes. Children holds indices
// into that table, not pointers.
struct TNode {
  QString Name;
  bool IsFolder = false;
  QByteArray Data;
  std::vector<size_t> Children;
  QString Folder;  // path of the parent on the camera
};

// Type decides which getter answers: Value serves the UInt32 kind, Text the string kind.
struct TProperty {
  uint32_t Type = kEdsDataTypeUInt32;
  uint32_t Value = 0;
  QString Text;
  std::vector<int32_t> Choices;
};

// write() may take fewer bytes than asked, so the rest is offered again until none is left. A
// result of 0 counts as failure, or the loop could spin without end.
bool WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

QStringList TEdsScript::Log() const {
  std::lock_guard lock(FLock);
  return FLog;
}

void TEdsScript::ClearLog() {
  std::lock_guard lock(FLock);
  FLog.clear();
}

int TEdsScript::Calls(const QString &step) const {
  std::lock_guard lock(FLock);
  const auto it = FCalls.find(step);
  return it == FCalls.end() ? 0 : it->second;
}

int TEdsScript::LiveCameras() const {
  std::lock_guard lock(FLock);
  return FLiveCameras;
}

// Counting and logging come before the search for an error, so a call that fails by script still
// shows in Log() and Calls(). The first entry that matches decides.
EdsError TEdsScript::Step(const QString &step, const QString &detail) {
  std::lock_guard lock(FLock);
  const int nth = ++FCalls[step];
  // The count per detail lives in the same map under a joined key such as "Download IMG_0001.CR2",
  // so Calls() can be asked for that too.
  const int nthDetail = detail.isEmpty() ? nth : ++FCalls[step + QLatin1Char(' ') + detail];
  FLog.append(detail.isEmpty() ? step : step + QLatin1Char(' ') + detail);
  const QJsonArray errors = FRoot.value(QStringLiteral("errors")).toArray();
  for (const QJsonValue &v : errors) {
    const QJsonObject e = v.toObject();
    if (e.value(QStringLiteral("step")).toString() != step) continue;
    const QString wanted = e.value(QStringLiteral("detail")).toString();
    if (!wanted.isEmpty() && wanted != detail) continue;
    // A missing nth means the first call, and 0 means each matching call. With a detail, only
    // calls with that detail count: for detail "B.JPG" and nth 2, the calls A.JPG, B.JPG, B.JPG
    // fail at the third.
    const int at = e.value(QStringLiteral("nth")).toInt(1);
    if (at == 0 || at == (wanted.isEmpty() ? nth : nthDetail))
      return EdsError(e.value(QStringLiteral("code")).toInteger(EDS_ERR_INTERNAL_ERROR));
  }
  return EDS_ERR_OK;
}

// Holds the script by shared_ptr, so log and counters stay valid for as long as the camera lives,
// even if the backend goes first.
class TEdsScriptedCamera final : public TEdsCamera {
 public:
  TEdsScriptedCamera(std::shared_ptr<TEdsScript> script, const QJsonObject &camera)
      : FScript(std::move(script)), FCamera(camera) {
    {
      // The lock covers just the counter; the rest of the constructor works on the JSON object
      // passed in.
      std::lock_guard lock(FScript->FLock);
      ++FScript->FLiveCameras;
    }
    const QJsonObject props = camera.value(QStringLiteral("properties")).toObject();
    for (auto it = props.begin(); it != props.end(); ++it) {
      const QJsonObject p = it.value().toObject();
      TProperty prop;
      // The key "text" alone makes a string property; without it the type stays UInt32, and a
      // missing value reads as 0.
      if (p.contains(QStringLiteral("text"))) {
        prop.Type = kEdsDataTypeString;
        prop.Text = p.value(QStringLiteral("text")).toString();
      }
      // Read as 64 bits and then narrowed, because toInt() would turn a value above 2147483647
      // into 0.
      prop.Value = uint32_t(p.value(QStringLiteral("value")).toInteger());
      for (const QJsonValue &c : p.value(QStringLiteral("choices")).toArray())
        prop.Choices.push_back(c.toInt());
      FProperties[it.key().toUInt()] = prop;
    }
    for (const QJsonValue &v : camera.value(QStringLiteral("volumes")).toArray())
      FVolumes.push_back(AddNode(v.toObject(), QString()));
    for (const QJsonValue &v : camera.value(QStringLiteral("events")).toArray())
      FEvents.push_back(v.toObject());
    FRepeat = camera.value(QStringLiteral("repeatEvents")).toBool();
    // Kept within 0 to 1000 ms, so a script can hold up one chunk for a second at most.
    FChunkDelay =
        std::chrono::milliseconds(std::clamp(camera.value(QStringLiteral("chunkDelayMs")).toInt(), 0, 1000));
  }

  // The lock is released at the end of the body, before the member FScript lets go of the object
  // that owns the mutex.
  ~TEdsScriptedCamera() override {
    std::lock_guard lock(FScript->FLock);
    --FScript->FLiveCameras;
  }

  TEdsDeviceInfo DeviceInfo() const override {
    return {FCamera.value(QStringLiteral("port")).toString(),
            FCamera.value(QStringLiteral("model")).toString(),
            uint32_t(FCamera.value(QStringLiteral("subtype")).toInt())};
  }

  // No session state is kept: the other calls answer alike whether or not a session is open.
  EdsError OpenSession() override { return FScript->Step(QStringLiteral("OpenSession")); }
  EdsError CloseSession() override { return FScript->Step(QStringLiteral("CloseSession")); }

  EdsError GetPropertyType(uint32_t id, uint32_t &dataType, uint32_t &size) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetPropertyType"), QString::number(id))) return e;
    const auto it = FProperties.find(id);
    if (it == FProperties.end()) return EDS_ERR_PROPERTIES_UNAVAILABLE;
    dataType = it->second.Type;
    // A string's size is its UTF-8 length plus one for the closing zero: "Canon EOS 5D" gives 13.
    size = it->second.Type == kEdsDataTypeString ? uint32_t(it->second.Text.toUtf8().size() + 1) : 4;
    return EDS_ERR_OK;
  }

  EdsError GetPropertyUInt32(uint32_t id, uint32_t &value) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetPropertyUInt32"), QString::number(id))) return e;
    const auto it = FProperties.find(id);
    // A property of the other type is answered like a missing one, and value stays untouched.
    if (it == FProperties.end() || it->second.Type != kEdsDataTypeUInt32)
      return EDS_ERR_PROPERTIES_UNAVAILABLE;
    value = it->second.Value;
    return EDS_ERR_OK;
  }

  EdsError GetPropertyString(uint32_t id, QString &value) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetPropertyString"), QString::number(id))) return e;
    const auto it = FProperties.find(id);
    if (it == FProperties.end() || it->second.Type != kEdsDataTypeString)
      return EDS_ERR_PROPERTIES_UNAVAILABLE;
    value = it->second.Text;
    return EDS_ERR_OK;
  }

  // The logged detail has the form "1024=3", and a scripted error's detail must equal that whole
  // text. The new value is not compared with Choices.
  EdsError SetPropertyUInt32(uint32_t id, uint32_t value) override {
    if (EdsError e =
            FScript->Step(QStringLiteral("SetPropertyUInt32"), QStringLiteral("%1=%2").arg(id).arg(value)))
      return e;
    const auto it = FProperties.find(id);
    if (it == FProperties.end() || it->second.Type != kEdsDataTypeUInt32)
      return EDS_ERR_PROPERTIES_UNAVAILABLE;
    it->second.Value = value;
    return EDS_ERR_OK;
  }

  EdsError GetPropertyDesc(uint32_t id, TEdsPropertyDesc &desc) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetPropertyDesc"), QString::number(id))) return e;
    const auto it = FProperties.find(id);
    if (it == FProperties.end()) return EDS_ERR_PROPERTIES_UNAVAILABLE;
    desc = TEdsPropertyDesc();
    // Choices past the 128th are dropped; a property without choices answers with NumElements 0.
    const size_t n = std::min<size_t>(it->second.Choices.size(), 128);
    desc.NumElements = int32_t(n);
    for (size_t i = 0; i < n; ++i) desc.PropDesc[i] = it->second.Choices[i];
    return EDS_ERR_OK;
  }

  // The detail is "command,param". Even a command that is not supported has been logged by the
  // time it is refused.
  EdsError SendCommand(uint32_t command, int32_t param) override {
    if (EdsError e =
            FScript->Step(QStringLiteral("SendCommand"), QStringLiteral("%1,%2").arg(command).arg(param)))
      return e;
    if (command != kEdsCommandTakePicture) return EDS_ERR_NOT_SUPPORTED;
    // The new picture lands in the first folder under DCIM.
    for (size_t volume : FVolumes)
      for (size_t dcim : FNodes[volume].Children)
        if (FNodes[dcim].IsFolder &&
            FNodes[dcim].Name.compare(QLatin1String("DCIM"), Qt::CaseInsensitive) == 0)
          for (size_t folder : FNodes[dcim].Children)
            if (FNodes[folder].IsFolder) {
              TNode shot;
              // FShots starts at 0 and is raised first, so the first shot is IMG_0001.JPG; the
              // number is padded to four digits.
              shot.Name = QStringLiteral("IMG_%1.JPG").arg(++FShots, 4, 10, QLatin1Char('0'));
              // The name goes into the bytes, so shots differ in content too. The escape \xD8 ends
              // at the s because that is no hex digit; a letter from a to f there would be drawn
              // into it.
              shot.Data = QByteArray("\xFF\xD8shot ") + shot.Name.toLatin1();
              shot.Folder = ItemOf(folder)->Path();
              FNodes.push_back(shot);
              // The node must be in the table before its index is linked here and used for the
              // event's item below.
              FNodes[folder].Children.push_back(FNodes.size() - 1);
              TEdsEvent event;
              event.Event = kEdsObjectEventTransferRequest;
              event.Item = ItemOf(FNodes.size() - 1);
              FPending.push_back(event);
              return EDS_ERR_OK;
            }
    return EDS_ERR_DIR_NOT_FOUND;
  }

  EdsError SendStatusCommand(uint32_t command) override {
    if (EdsError e = FScript->Step(QStringLiteral("SendStatusCommand"), QString::number(command))) return e;
    return EDS_ERR_OK;
  }

  EdsError GetVolumes(std::vector<TEdsItemRef> &volumes) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetVolumes"))) return e;
    // Cleared only once Step has passed, so a scripted error leaves the caller's list as it was.
    volumes.clear();
    for (size_t v : FVolumes) volumes.push_back(ItemOf(v));
    return EDS_ERR_OK;
  }

  EdsError GetChildren(const TEdsDirectoryItem &folder, std::vector<TEdsItemRef> &children) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetChildren"), folder.Name)) return e;
    // The lookup goes by Handle alone; the item's name serves only the log and the matching of
    // errors.
    if (folder.Handle >= FNodes.size() || !FNodes[folder.Handle].IsFolder) return EDS_ERR_DIR_NOT_FOUND;
    children.clear();
    for (size_t c : FNodes[folder.Handle].Children) children.push_back(ItemOf(c));
    return EDS_ERR_OK;
  }

  EdsError GetItemInfo(const TEdsDirectoryItem &item, TEdsDirectoryItemInfo &info) override {
    if (EdsError e = FScript->Step(QStringLiteral("GetItemInfo"), item.Name)) return e;
    if (item.Handle >= FNodes.size()) return EDS_ERR_FILE_NOT_FOUND;
    const TNode &n = FNodes[item.Handle];
    info = TEdsDirectoryItemInfo();
    info.FileName = n.Name;
    info.IsFolder = n.IsFolder;
    info.Size = uint64_t(n.Data.size());
    return EDS_ERR_OK;
  }

  // The scripted error is held back until half the data is written. For 10000 bytes end is 5000:
  // chunks of 4096 and 904 go out, progress reports 40 and 50, then the error is returned. A
  // missing file or a folder is refused before that, whatever the script says.
  EdsError Download(const TEdsDirectoryItem &item, uint64_t size, int fd,
                    const TEdsProgress &progress) override {
    const EdsError injected = FScript->Step(QStringLiteral("Download"), item.Name);
    if (item.Handle >= FNodes.size() || FNodes[item.Handle].IsFolder) return EDS_ERR_FILE_NOT_FOUND;
    const QByteArray &data = FNodes[item.Handle].Data;
    // The caller's size is only an upper limit; a larger one is cut to the data there is.
    const size_t total = size_t(std::min<uint64_t>(size, uint64_t(data.size())));
    // A failing transfer breaks off half-way, as a pulled cable does.
    const size_t end = injected ? total / 2 : total;
    constexpr size_t kChunk = 4096;
    for (size_t done = 0; done < end;) {
      const size_t n = std::min(kChunk, end - done);
      if (!WriteAll(fd, data.constData() + done, n)) return EDS_ERR_FILE_WRITE_ERROR;
      done += n;
      if (FChunkDelay.count() > 0) std::this_thread::sleep_for(FChunkDelay);
      // A nonzero answer from progress cancels, even after the last chunk. What was written until
      // then stays in fd.
      if (progress && progress(total ? int(done * 100 / total) : 100)) return EDS_ERR_OPERATION_CANCELLED;
    }
    if (injected) return injected;
    // An empty file never enters the loop, so its single report of 100, with the chance to cancel,
    // is made here.
    if (total == 0 && progress && progress(100)) return EDS_ERR_OPERATION_CANCELLED;
    return EDS_ERR_OK;
  }

  EdsError DownloadComplete(const TEdsDirectoryItem &item) override {
    return FScript->Step(QStringLiteral("DownloadComplete"), item.Name);
  }

  // The event is reset first, so an error or a quiet wait leaves a default one. A quiet wait still
  // returns EDS_ERR_OK; the caller must look at the event itself.
  EdsError WaitForEvent(int timeoutMs, TEdsEvent &event) override {
    event = TEdsEvent();
    if (EdsError e = FScript->Step(QStringLiteral("WaitForEvent"))) return e;
    // Events of pictures taken go ahead of the scripted list and do not advance it.
    if (!FPending.empty()) {
      event = FPending.front();
      FPending.pop_front();
      return EDS_ERR_OK;
    }
    // With an empty list the index stays at the end even when repeating, so control falls through
    // to the sleep.
    if (FNextEvent >= FEvents.size() && FRepeat) FNextEvent = 0;
    if (FNextEvent < FEvents.size()) {
      const QJsonObject e = FEvents[FNextEvent++];
      event.Event = uint32_t(e.value(QStringLiteral("event")).toInt());
      event.Property = uint32_t(e.value(QStringLiteral("property")).toInt());
      event.Data = uint32_t(e.value(QStringLiteral("data")).toInt());
      // The path lists names from the volume down, as in ["CF", "DCIM", "100CANON",
      // "IMG_0001.CR2"]. If no node matches, Item is null.
      if (event.Event == kEdsObjectEventTransferRequest)
        event.Item = Find(e.value(QStringLiteral("path")).toArray());
      return EDS_ERR_OK;
    }
    // Sleeps 100 ms at most, however long the timeout, so a polling caller neither spins nor waits
    // long.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeoutMs, 0, 100)));
    return EDS_ERR_OK;
  }

 private:
  // Adds a node and then, by recursion, all below it, so a parent's index is lower than its
  // children's. Returns the index for the caller to link.
  size_t AddNode(const QJsonObject &o, const QString &folder) {
    TNode n;
    n.Name = o.value(QStringLiteral("name")).toString();
    n.Folder = folder;
    // The key's presence decides, so an empty "children" list still makes a folder.
    n.IsFolder = o.contains(QStringLiteral("children"));
    if (o.contains(QStringLiteral("text"))) n.Data = o.value(QStringLiteral("text")).toString().toUtf8();
    if (o.contains(QStringLiteral("base64")))
      n.Data = QByteArray::fromBase64(o.value(QStringLiteral("base64")).toString().toLatin1());
    // Of several sources the last one wins: file over base64 over text. A file that can't be
    // opened leaves the data set before it.
    if (o.contains(QStringLiteral("file"))) {
      QFile f(o.value(QStringLiteral("file")).toString());
      if (f.open(QIODevice::ReadOnly)) n.Data = f.readAll();
    }
    FNodes.push_back(n);
    const size_t index = FNodes.size() - 1;
    const QString path = ItemOf(index)->Path();
    for (const QJsonValue &c : o.value(QStringLiteral("children")).toArray()) {
      const size_t child = AddNode(c.toObject(), path);
      FNodes[index].Children.push_back(child);
    }
    return index;
  }

  // Makes a new item on each call, so two items for one node differ as pointers and agree in
  // Handle. The index must be valid.
  TEdsItemRef ItemOf(size_t index) const {
    auto item = std::make_shared<TEdsDirectoryItem>();
    item->Folder = FNodes[index].Folder;
    item->Name = FNodes[index].Name;
    item->IsFolder = FNodes[index].IsFolder;
    item->Handle = index;
    return item;
  }

  // Goes down one level per name, comparing with case. Among siblings of the same name the last is
  // taken, and an empty path gives nullptr.
  TEdsItemRef Find(const QJsonArray &names) const {
    const std::vector<size_t> *level = &FVolumes;
    size_t found = size_t(-1);
    for (const QJsonValue &v : names) {
      found = size_t(-1);
      for (size_t c : *level)
        if (FNodes[c].Name == v.toString()) found = c;
      if (found == size_t(-1)) return nullptr;
      level = &FNodes[found].Children;
    }
    return found == size_t(-1) ? nullptr : ItemOf(found);
  }

  std::shared_ptr<TEdsScript> FScript;
  QJsonObject FCamera;
  std::map<uint32_t, TProperty> FProperties;
  std::deque<TNode> FNodes;
  std::vector<size_t> FVolumes;
  std::vector<QJsonObject> FEvents;
  // Index of the next scripted event; it rests at the list's size once all are played, unless
  // FRepeat sends it back.
  size_t FNextEvent = 0;
  bool FRepeat = false;
  std::chrono::milliseconds FChunkDelay{0};
  std::deque<TEdsEvent> FPending;
  int FShots = 0;
};

std::unique_ptr<TEdsScriptedBackend> TEdsScriptedBackend::FromJson(const QByteArray &json, QString *error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
  // The root must be an object; valid JSON with an array at the top is refused as well.
  if (!doc.isObject()) {
    if (error) *error = parse.errorString();
    return nullptr;
  }
  auto backend = std::make_unique<TEdsScriptedBackend>();
  backend->FScript = std::make_shared<TEdsScript>();
  backend->FScript->FRoot = doc.object();
  return backend;
}

EdsError TEdsScriptedBackend::Initialize() {
  return FScript->Step(QStringLiteral("Initialize"));
}

void TEdsScriptedBackend::Terminate() {
  // There is no return value to carry a scripted error, so this call only leaves its count and log
  // entry.
  FScript->Step(QStringLiteral("Terminate"));
}

EdsError TEdsScriptedBackend::GetCameraCount(int &count) {
  if (EdsError e = FScript->Step(QStringLiteral("GetCameraCount"))) return e;
  // Taken after Step has returned, since Step locks the same non-recursive mutex.
  std::lock_guard lock(FScript->FLock);
  count = int(FScript->FRoot.value(QStringLiteral("cameras")).toArray().size());
  return EDS_ERR_OK;
}

EdsError TEdsScriptedBackend::OpenCamera(int index, std::unique_ptr<TEdsCamera> &camera) {
  if (EdsError e = FScript->Step(QStringLiteral("OpenCamera"), QString::number(index))) return e;
  QJsonObject object;
  {
    std::lock_guard lock(FScript->FLock);
    const QJsonArray cameras = FScript->FRoot.value(QStringLiteral("cameras")).toArray();
    if (index < 0 || index >= cameras.size()) return EDS_ERR_DEVICE_NOT_FOUND;
    object = cameras.at(index).toObject();
    // Errors belong to the script as a whole; a camera's own list joins it.
    if (object.contains(QStringLiteral("errors"))) {
      // The camera's errors go behind those already there, which therefore match first. They act
      // from the next step on, as this call has already passed its own.
      QJsonArray all = FScript->FRoot.value(QStringLiteral("errors")).toArray();
      for (const QJsonValue &e : object.value(QStringLiteral("errors")).toArray()) all.append(e);
      FScript->FRoot.insert(QStringLiteral("errors"), all);
    }
  }
  // Built outside the locked block, because the constructor takes FLock too and would deadlock.
  camera = std::make_unique<TEdsScriptedCamera>(FScript, object);
  return EDS_ERR_OK;
}
