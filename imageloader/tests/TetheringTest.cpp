// Tethered shooting over the scripted camera: downloads that never lose,
// overwrite or escape, the call sequences of shooting and settings, the
// queued signals and the poller, and the transfer's progress bar.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <thread>

#include "DynamicLibrary.h"
#include "EdsScriptedCamera.h"
#include "TestHelpers.h"
#include "appmaster.h"

namespace {

// A fixed clock value for tests that check file names exactly. The expected prefix puts the day
// before the month: 14 July 2011, 18:05:09 becomes "20111407-180509".
const QDateTime kShotTime(QDate(2011, 7, 14), QTime(18, 5, 9));

// A leaf of the scripted card: an entry with "text" stands for a file and carries its contents,
// while an entry with "children" stands for a folder.
QJsonObject File(const QString &name, const QString &text) {
  return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("text"), text}};
}

QJsonObject Folder(const QString &name, const QJsonArray &children) {
  return QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("children"), children}};
}

// A camera with one volume whose DCIM folder holds the given folders.
QJsonObject Camera(const QString &model, const QJsonArray &dcimFolders) {
  // Keys are property ids in decimal. The values 3, 1, 4 and 7 differ from one another, so a test
  // that reads mode, speed, aperture and sensitivity notices when two ids are swapped. Property 11
  // starts at 2, which lets the shooting test see it being changed to 3.
  QJsonObject props{
      {QStringLiteral("2"), QJsonObject{{QStringLiteral("text"), model}}},
      {QStringLiteral("11"), QJsonObject{{QStringLiteral("value"), 2}}},
      {QStringLiteral("1024"),
       QJsonObject{{QStringLiteral("value"), 3}, {QStringLiteral("choices"), QJsonArray{0, 1, 2, 3}}}},
      {QStringLiteral("1026"),
       QJsonObject{{QStringLiteral("value"), 1}, {QStringLiteral("choices"), QJsonArray{0, 1}}}},
      {QStringLiteral("1029"),
       QJsonObject{{QStringLiteral("value"), 4}, {QStringLiteral("choices"), QJsonArray{4, 5}}}},
      {QStringLiteral("1030"),
       QJsonObject{{QStringLiteral("value"), 7}, {QStringLiteral("choices"), QJsonArray{7}}}}};
  // The model is given twice, as the camera's own name and as the text of property 2. On the
  // volume a plain file stands beside DCIM, so the volume's children are not all folders.
  return QJsonObject{
      {QStringLiteral("model"), model},
      {QStringLiteral("port"), QStringLiteral("usb:001,004")},
      {QStringLiteral("properties"), props},
      {QStringLiteral("volumes"),
       QJsonArray{Folder(QStringLiteral("CF"), QJsonArray{Folder(QStringLiteral("DCIM"), dcimFolders),
                                                          File(QStringLiteral("MISC"), "x")})}}};
}

// Installs the script as the backend for the life of the object.
class TScriptedBackendScope {
 public:
  // The script pointer has to be fetched before the move, because afterwards the backend belongs
  // to the library side. Sharing the script lets a test read the log and clear it while the
  // backend is in use. Tests declare this object before the TAppMaster that uses it, so C++
  // destroys that master first.
  explicit TScriptedBackendScope(QJsonObject root) {
    auto backend = TEdsScriptedBackend::FromJson(QJsonDocument(root).toJson());
    FScript = backend->Script();
    EXPECT_TRUE(SetEdsBackend(std::move(backend)));
  }
  TScriptedBackendScope(const QJsonObject &camera, const QJsonArray &errors)
      : TScriptedBackendScope(QJsonObject{{QStringLiteral("cameras"), QJsonArray{camera}},
                                          {QStringLiteral("errors"), errors}}) {}
  ~TScriptedBackendScope() { UnloadEdsSdk(); }
  TEdsScript &Script() { return *FScript; }

 private:
  std::shared_ptr<TEdsScript> FScript;
};

// Describes a failure to inject: the nth call of the step answers with the code. The detail
// narrows it to one argument, such as property "1029" or a file name. With an empty detail the key
// is left out and calls are counted whatever their argument, so "Download" with nth 2 hits the
// second picture.
QJsonObject Error(const QString &step, const QString &detail, int nth, int code) {
  QJsonObject e{{QStringLiteral("step"), step}, {QStringLiteral("nth"), nth}, {QStringLiteral("code"), code}};
  if (!detail.isEmpty()) e.insert(QStringLiteral("detail"), detail);
  return e;
}

// Answers a marker text when the file can't be opened, so that a missing file and an empty one
// give different results in a comparison.
QByteArray ReadAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Hidden and system entries are listed too, so a leftover partial or temporary file shows up in
// the comparisons. The result is sorted by name, which lets tests compare whole lists.
QStringList Entries(const QString &folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// Steps of the log other than the poller's waits.
QStringList Steps(const TEdsScript &script) {
  // The poller logs its waits from its own thread, as often as timing allows. Dropping them leaves
  // a sequence that can be compared exactly even while the poller runs.
  QStringList steps;
  for (const QString &s : script.Log())
    if (s != QLatin1String("WaitForEvent")) steps << s;
  return steps;
}

}  // namespace

TEST(TetheringTest, WithoutBackendThereIsNoCamera) {
  // An earlier test may have left a backend installed, so the test starts by removing it.
  UnloadEdsSdk();
  EXPECT_EQ(EdsBackend(), nullptr);
  try {
    EdsInitializeSDK();
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    // The message has to name the library, since that is what tells a user what is lacking.
    EXPECT_NE(std::string(e.what()).find("libgphoto2"), std::string::npos);
  }
  EXPECT_THROW(EdsTerminateSDK(), std::runtime_error);
  TAppMaster master(nullptr);
  EXPECT_FALSE(master.CameraPresent());
  QString name;
  master.getCameraName(name);
  EXPECT_EQ(name, QStringLiteral("Camera is not detected!"));
  // Without a camera these calls do nothing and still answer OK. The calls that need an item or a
  // volume, getImageData and transfer, answer an invalid handle instead.
  EXPECT_EQ(master.takePicture(true), EDS_ERR_OK);
  EXPECT_EQ(master.saveSetting(QDir::tempPath()), EDS_ERR_OK);
  EXPECT_EQ(master.setEventCallBack(), EDS_ERR_OK);
  TEdsItemRef volume;
  // OK does not mean that a volume was found: the reference stays null, so callers have to test it
  // as well.
  EXPECT_EQ(master.getVolume(volume), EDS_ERR_OK);
  EXPECT_EQ(volume, nullptr);
  QString file;
  EXPECT_EQ(master.getImageData(nullptr, QDir::tempPath(), file, false), EDS_ERR_INVALID_HANDLE);
  EXPECT_EQ(master.transfer(QDir::tempPath(), false), EDS_ERR_INVALID_HANDLE);
}

TEST(TetheringTest, CameraAndItsProperties) {
  TScriptedBackendScope scope(Camera(QStringLiteral("Canon EOS 5D"), {}), {});
  TAppMaster master(nullptr);
  ASSERT_TRUE(master.CameraPresent());
  QString name;
  master.getCameraName(name);
  EXPECT_EQ(name, QStringLiteral("Canon EOS 5D"));
  EXPECT_FALSE(master.fLegacy());
  TCamera *cam = master.getCameraObject();
  // The camera object answers from its stored values. The script holds 3 for this property, but
  // nothing has fetched it yet, so the answer is 0. An id it does not keep, such as 7, answers
  // 0xFFFFFFFF.
  EXPECT_EQ(cam->getPropertyUInt32(kEdsPropAEMode), 0u);
  EXPECT_EQ(cam->getPropertyUInt32(7), 0xFFFFFFFFu);
  EXPECT_EQ(master.enableConnection(), EDS_ERR_OK);
  EXPECT_TRUE(master.IsConnected());

  // Drops the steps logged while the camera was found and its session opened, so the list below
  // holds the work of one call.
  scope.Script().ClearLog();
  // Asking for all properties expands to four ids in the fixed order 1024, 1030, 1029, 1026, and
  // for each the type is asked before the value.
  EXPECT_EQ(master.getProperty(kEdsPropAll), EDS_ERR_OK);
  EXPECT_EQ(Steps(scope.Script()),
            (QStringList{"GetPropertyType 1024", "GetPropertyUInt32 1024", "GetPropertyType 1030",
                         "GetPropertyUInt32 1030", "GetPropertyType 1029", "GetPropertyUInt32 1029",
                         "GetPropertyType 1026", "GetPropertyUInt32 1026"}));
  EXPECT_EQ(cam->AEMode(), 3u);
  EXPECT_EQ(cam->Tv(), 7u);
  EXPECT_EQ(cam->Av(), 4u);
  EXPECT_EQ(cam->Iso(), 1u);
  EXPECT_EQ(master.getProperty(kEdsPropProductName), EDS_ERR_OK);
  cam->getPropertyString(kEdsPropProductName, name);
  EXPECT_EQ(name, QStringLiteral("Canon EOS 5D"));
  EXPECT_EQ(master.getPropertyDesc(kEdsPropAll), EDS_ERR_OK);
  // The descriptions mirror the scripted choices: 0 to 3 gives four elements, and {4, 5} has 5 at
  // index 1. An unknown id gives an empty description rather than an error.
  EXPECT_EQ(cam->getPropertyDesc(kEdsPropAEMode).NumElements, 4);
  EXPECT_EQ(cam->getPropertyDesc(kEdsPropAv).PropDesc[1], 5);
  EXPECT_EQ(cam->getPropertyDesc(99).NumElements, 0);
  // The value 1 is not among the scripted choices 4 and 5, and it is accepted all the same.
  // Reading the property back is what brings the stored aperture from 4 to 1.
  uint32_t value = 1;
  EXPECT_EQ(master.setProperty(kEdsPropAv, value), EDS_ERR_OK);
  EXPECT_EQ(master.getProperty(kEdsPropAv), EDS_ERR_OK);
  EXPECT_EQ(cam->Av(), 1u);
}

TEST(TetheringTest, AllPropertiesStopAtTheFirstError) {
  TScriptedBackendScope scope(Camera(QStringLiteral("Canon EOS 5D"), {}),
                              {Error(QStringLiteral("GetPropertyType"), QStringLiteral("1029"), 1, 0xA1)});
  TAppMaster master(nullptr);
  // Property 1029 is third in the order 1024, 1030, 1029, 1026. Its type query is logged and
  // fails, the query for 1026 is never made, and the stored aperture keeps its initial 0 because
  // no value was read.
  EXPECT_EQ(master.getProperty(kEdsPropAll), 0xA1u);
  const QStringList steps = Steps(scope.Script());
  EXPECT_TRUE(steps.contains(QStringLiteral("GetPropertyType 1029")));
  EXPECT_FALSE(steps.contains(QStringLiteral("GetPropertyType 1026")));
  EXPECT_EQ(master.getCameraObject()->Av(), 0u);
}

TEST(TetheringTest, TakePictureSequences) {
  // FailSendCommand is the error code that the first SendCommand answers, and 0 means no failure.
  // Property 11 is read and then written as 3 when DC is true and as 2 when it is false, even
  // though it already holds 2. On the legacy model, status commands 0 and 1 enclose the shot, and
  // the closing 1 is expected even when the shot fails with 0x81; otherwise the camera would be
  // left in the state that 0 began.
  struct Case {
    const char *Model;
    bool DC;
    int FailSendCommand;
    QStringList Expected;
    EdsError Result;
  } cases[] = {
      {"EOS 40D",
       true,
       0,
       {"GetPropertyType 11", "GetPropertyUInt32 11", "SetPropertyUInt32 11=3", "SendStatusCommand 0",
        "SendCommand 0,0", "SendStatusCommand 1"},
       EDS_ERR_OK},
      {"EOS 40D",
       false,
       0x81,
       {"GetPropertyType 11", "GetPropertyUInt32 11", "SetPropertyUInt32 11=2", "SendStatusCommand 0",
        "SendCommand 0,0", "SendStatusCommand 1"},
       0x81},
      {"Canon EOS 5D",
       false,
       0,
       {"GetPropertyType 11", "GetPropertyUInt32 11", "SetPropertyUInt32 11=2", "SendCommand 0,0"},
       EDS_ERR_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Model);
    QJsonArray errors;
    if (c.FailSendCommand) errors.append(Error(QStringLiteral("SendCommand"), {}, 1, c.FailSendCommand));
    TScriptedBackendScope scope(Camera(QString::fromLatin1(c.Model), QJsonArray{Folder("100CANON", {})}),
                                errors);
    TAppMaster master(nullptr);
    // The legacy flag follows a plain byte comparison of names, not the age of a model. "EOS 40D"
    // is greater than "EOS 30D PTP" because '4' follows '3', while "Canon EOS 5D" is smaller
    // because 'C' comes before 'E'. The QByteArray wrappers make this compare text; two bare char
    // pointers would compare addresses.
    EXPECT_EQ(master.fLegacy(), QByteArray(c.Model) > QByteArray("EOS 30D PTP"));
    scope.Script().ClearLog();
    EXPECT_EQ(master.takePicture(c.DC), c.Result);
    EXPECT_EQ(Steps(scope.Script()), c.Expected);
  }
}

TEST(TetheringTest, SaveSettingStepByStep) {
  QTemporaryDir dir;
  // The cases fix the order of the checks. A missing folder is refused before the camera is spoken
  // to, so the log stays empty. On the legacy model a failing status command ends the call before
  // property 11 is written, and its code is returned unchanged.
  struct Case {
    const char *Model;
    QString Path;
    QJsonArray Errors;
    QStringList Expected;
    EdsError Result;
  } cases[] = {
      {"EOS 40D", dir.path(), {}, {"SendStatusCommand 0", "SetPropertyUInt32 11=2"}, EDS_ERR_OK},
      {"Canon EOS 5D", dir.path(), {}, {"SetPropertyUInt32 11=2"}, EDS_ERR_OK},
      {"EOS 40D", dir.path(), {Error("SendStatusCommand", "0", 1, 0x81)}, {"SendStatusCommand 0"}, 0x81},
      {"EOS 40D", dir.path() + "/missing", {}, {}, EDS_ERR_DIR_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Model);
    TScriptedBackendScope scope(Camera(QString::fromLatin1(c.Model), {}), c.Errors);
    TAppMaster master(nullptr);
    scope.Script().ClearLog();
    EXPECT_EQ(master.saveSetting(c.Path), c.Result);
    EXPECT_EQ(Steps(scope.Script()), c.Expected);
  }
}

TEST(TetheringTest, DownloadNames) {
  // What follows the last slash is kept, so "../x.jpg" becomes "x.jpg". Where that leaves nothing,
  // as with "dir/" or an empty name, or leaves just "." or "..", the word "picture" takes its
  // place.
  struct Case {
    const char *Camera;
    const char *Expected;
  } cases[] = {
      {"IMG_0001.CR2", "20111407-180509_IMG_0001.CR2"},
      {"../x.jpg", "20111407-180509_x.jpg"},
      {"a/b.jpg", "20111407-180509_b.jpg"},
      {"..", "20111407-180509_picture"},
      {".", "20111407-180509_picture"},
      {"", "20111407-180509_picture"},
      {"dir/", "20111407-180509_picture"},
      {"/etc/passwd", "20111407-180509_passwd"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TAppMaster::DownloadName(QString::fromUtf8(c.Camera), kShotTime), QString::fromUtf8(c.Expected))
        << c.Camera;
  // Too long for the file system: the stem is cut, the extension kept.
  const QString longName = TAppMaster::DownloadName(QString(300, QChar(0x00E9)) + ".CR2", kShotTime);
  // The limit counts encoded bytes, not characters: 300 letters of two bytes each in UTF-8 make
  // 600 bytes. Room has to remain for a number such as " (9999)", which is added later when the
  // name is already taken.
  EXPECT_LE(QFile::encodeName(longName + " (9999)").size(), 255);
  EXPECT_TRUE(longName.startsWith("20111407-180509_\u00E9")) << longName.toStdString();
  EXPECT_TRUE(longName.endsWith(".CR2"));
}

TEST(TetheringTest, HostileNamesStayInsideAndOverwriteNothing) {
  QTemporaryDir root;
  // The target lies one level below the root, so a file that escapes through ".." would land in
  // the root, where the listing after the transfer finds it.
  const QString target = root.path() + "/shots";
  ASSERT_TRUE(QDir().mkpath(target));
  // A picture from an earlier day's download of the same name.
  {
    // This file already holds the name that the first IMG_0001.JPG would get, so the numbering has
    // to begin at (2).
    QFile f(target + "/20111407-180509_IMG_0001.JPG");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier picture");
  }
  const QJsonArray folders{
      Folder("100CANON", QJsonArray{File("IMG_0001.JPG", "first 0001"), File("../x.jpg", "dotdot"),
                                    File("a/b.jpg", "slash"), File("..", "only dots"), File("", "empty"),
                                    File(".", "dot")}),
      Folder("101CANON",
             QJsonArray{File("IMG_0001.JPG", "second 0001"), File("IMG_0001.JPG", "third 0001")})};
  TScriptedBackendScope scope(Camera("Canon EOS 5D", folders), {});
  TAppMaster master(nullptr);
  // With the clock stopped every download gets the same prefix, so equal camera names are certain
  // to collide. With a running clock they might differ by a second.
  master.setClock([] { return kShotTime; });
  EXPECT_EQ(master.transfer(target, true), EDS_ERR_OK);

  EXPECT_EQ(Entries(root.path()), QStringList{"shots"});
  // Listed in download order. The number goes before the extension and carries on across folders:
  // the earlier file has the bare name, 100CANON's picture takes (2) and 101CANON's two take (3)
  // and (4). The camera names "..", "" and "." all turn into "picture" and are numbered in the
  // same way.
  const struct {
    const char *Name;
    const char *Bytes;
  } expected[] = {
      {"20111407-180509_IMG_0001.JPG", "earlier picture"},
      {"20111407-180509_IMG_0001 (2).JPG", "first 0001"},
      {"20111407-180509_x.jpg", "dotdot"},
      {"20111407-180509_b.jpg", "slash"},
      {"20111407-180509_picture", "only dots"},
      {"20111407-180509_picture (2)", "empty"},
      {"20111407-180509_picture (3)", "dot"},
      {"20111407-180509_IMG_0001 (3).JPG", "second 0001"},
      {"20111407-180509_IMG_0001 (4).JPG", "third 0001"},
  };
  QStringList names;
  for (const auto &e : expected) {
    names << QString::fromUtf8(e.Name);
    EXPECT_EQ(ReadAll(target + "/" + e.Name), QByteArray(e.Bytes)) << e.Name;
  }
  // The expected names stand in download order and the folder listing in name order, so they are
  // sorted first. Comparing complete lists also shows that no extra file was written.
  names.sort();
  EXPECT_EQ(Entries(target), names);
}

TEST(TetheringTest, ErrorMidTransferKeepsWhatCameBefore) {
  QTemporaryDir root;
  const QJsonArray folders{Folder("100CANON", QJsonArray{File("IMG_0001.JPG", QString(9000, 'a')),
                                                         File("IMG_0002.JPG", QString(9000, 'b')),
                                                         File("IMG_0003.JPG", QString(9000, 'c'))}),
                           Folder("101CANON", QJsonArray{File("IMG_0004.JPG", "d")})};
  // The second download fails, which is IMG_0002.JPG. One picture is then complete, one is broken
  // off, and two are never started.
  TScriptedBackendScope scope(Camera("EOS 40D", folders), {Error("Download", {}, 2, 0xC1)});
  QProgressBar bar;
  TAppMaster master(nullptr, &bar);
  master.setClock([] { return kShotTime; });
  scope.Script().ClearLog();
  EXPECT_EQ(master.transfer(root.path(), false), 0xC1u);
  // The broken picture leaves no partial file behind, and the one finished before it stays, with
  // its full 9000 bytes.
  EXPECT_EQ(Entries(root.path()), QStringList{"20111407-180509_IMG_0001.JPG"});
  EXPECT_EQ(ReadAll(root.path() + "/20111407-180509_IMG_0001.JPG"), QByteArray(9000, 'a'));
  const QStringList steps = Steps(scope.Script());
  EXPECT_EQ(steps.first(), "GetVolumes");
  // An early end still has to send the closing status command, complete the failed item's download
  // and hide the bar. The rest of the folder and the following folder are not touched.
  EXPECT_EQ(steps.last(), "SendStatusCommand 1");
  EXPECT_TRUE(steps.contains("DownloadComplete IMG_0002.JPG"));
  EXPECT_FALSE(steps.contains("GetItemInfo IMG_0003.JPG"));
  EXPECT_FALSE(steps.contains("GetChildren 101CANON"));
  EXPECT_TRUE(bar.isHidden());
}

TEST(TetheringTest, FailedDownloadsLeaveNothing) {
  QTemporaryDir root;
  const QJsonArray folders{Folder("100CANON", QJsonArray{File("IMG_0001.JPG", QString(5000, 'a'))})};
  // Each case has its own backend, so the counting of nth starts afresh. The injected codes 0xC1
  // and 0x22 have to come out of transfer unchanged.
  struct Case {
    const char *What;
    QJsonArray Errors;
    QString Target;
    EdsError Result;
  } cases[] = {
      {"transfer breaks", {Error("Download", {}, 1, 0xC1)}, root.path(), 0xC1},
      {"folder missing", {}, root.path() + "/missing", EDS_ERR_DIR_NOT_FOUND},
      {"item info", {Error("GetItemInfo", "IMG_0001.JPG", 1, 0x22)}, root.path(), 0x22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.What);
    TScriptedBackendScope scope(Camera("Canon EOS 5D", folders), c.Errors);
    TAppMaster master(nullptr);
    // Checks first that the walk down to DCIM succeeds. A volume without that folder makes
    // transfer answer OK, so a failure there would otherwise be hard to tell from one in the
    // download.
    TEdsItemRef volume, dcim;
    ASSERT_EQ(master.getVolume(volume), EDS_ERR_OK);
    ASSERT_EQ(master.getDCIMFolder(volume, dcim), EDS_ERR_OK);
    ASSERT_TRUE(dcim);
    EXPECT_EQ(master.transfer(c.Target, false), c.Result);
    // The listing is of the root in every case, so it also shows that the missing target folder
    // was not created.
    EXPECT_EQ(Entries(root.path()), QStringList());
  }
}

TEST(TetheringTest, VolumeWithoutDcimTransfersNothing) {
  QTemporaryDir root;
  // Inserting an existing key replaces its value, so the card built by Camera() gives way to one
  // that has no DCIM folder.
  QJsonObject camera = Camera("EOS 40D", {});
  camera.insert("volumes",
                QJsonArray{Folder("CF", QJsonArray{Folder("MISC", QJsonArray{File("a.jpg", "a")})})});
  TScriptedBackendScope scope(camera, {});
  TAppMaster master(nullptr);
  scope.Script().ClearLog();
  EXPECT_EQ(master.transfer(root.path(), false), EDS_ERR_OK);
  // The search for DCIM comes before the first status command. With nothing to transfer, the
  // legacy camera is never put into that state.
  EXPECT_FALSE(Steps(scope.Script()).contains("SendStatusCommand 0"));
  EXPECT_EQ(Entries(root.path()), QStringList());

  // The lower-case name is still recognised as DCIM. An empty DCIM answers "no children", unlike a
  // missing one, which counts as success.
  camera.insert("volumes", QJsonArray{Folder("CF", QJsonArray{Folder("dcim", QJsonArray{})})});
  // Installs a second backend while the first scope is still alive. The second master has to be
  // created after this line to find the new card.
  TScriptedBackendScope empty(camera, {});
  TAppMaster master2(nullptr);
  EXPECT_EQ(master2.transfer(root.path(), false), EDS_ERR_NO_CHILDREN);
}

// Records what the transfer does to the bar: visibility, and each position
// with the maximum in force.
class TRecordingBar : public QProgressBar {
 public:
  // Qt sends valueChanged just when the value differs from the last one, so setting the same
  // position twice leaves one entry.
  TRecordingBar() {
    connect(this, &QProgressBar::valueChanged, this,
            [this](int v) { Record << QStringLiteral("%1/%2").arg(v).arg(maximum()); });
  }
  // show() and hide() both end up in this virtual method, so recording here catches either. The
  // call to the base class is still needed, or the bar's visibility would never change.
  void setVisible(bool visible) override {
    Record << (visible ? QStringLiteral("shown") : QStringLiteral("hidden"));
    QProgressBar::setVisible(visible);
  }
  QStringList Record;
};

TEST(TetheringTest, ProgressBarFollowsTheFolders) {
  QTemporaryDir root;
  const QJsonArray folders{
      Folder("100CANON", QJsonArray{File("A.JPG", "a"), File("B.JPG", "b")}),
      Folder("101CANON", QJsonArray{File("C.JPG", "c"), File("D.JPG", "d"), File("E.JPG", "e")})};
  TScriptedBackendScope scope(Camera("Canon EOS 5D", folders), {});
  TRecordingBar bar;
  bar.Record.clear();
  TAppMaster master(nullptr, &bar);
  EXPECT_EQ(master.transfer(root.path(), false), EDS_ERR_OK);
  // The maximum is the number of files in the current folder and the position is the index of the
  // file being fetched, so two files give 0/2 and 1/2 and the bar never reaches 2/2. It is shown
  // again for each folder but hidden once, at the end. The first 0 is recorded because a new
  // QProgressBar holds -1.
  EXPECT_EQ(bar.Record, (QStringList{"shown", "0/2", "1/2", "shown", "0/3", "1/3", "2/3", "hidden"}));
  EXPECT_EQ(Entries(root.path()).size(), 5);
}

TEST(TetheringTest, SignalsReachTheGuiThread) {
  QJsonObject camera =
      Camera("Canon EOS 5D", QJsonArray{Folder("100CANON", QJsonArray{File("IMG_0001.CR2", "raw")})});
  // Six events are scripted and four are expected to arrive. The change of property 2 and event
  // 300 are dropped without a signal. The path of event 520 names the item from the volume down,
  // and the item reaches the slot as a reference.
  camera.insert(
      "events",
      QJsonArray{QJsonObject{{"event", 257}, {"property", 1024}},
                 QJsonObject{{"event", 257}, {"property", 2}},
                 QJsonObject{{"event", 258}, {"property", 1030}},
                 QJsonObject{{"event", 520}, {"path", QJsonArray{"CF", "DCIM", "100CANON", "IMG_0001.CR2"}}},
                 QJsonObject{{"event", 300}}, QJsonObject{{"event", 769}, {"data", 5}}});
  TScriptedBackendScope scope(camera, {});
  QObject window;
  TAppMaster master(&window);
  std::vector<QString> seen;
  TEdsItemRef offered;
  // The events come from the poller's thread. The slots check that they run on the application's
  // thread, where touching widgets is allowed.
  QObject::connect(&master, &TAppMaster::propertyChanged, &window, [&](quint32 e, quint32 p) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    seen.push_back(QStringLiteral("property %1 %2").arg(e).arg(p));
  });
  QObject::connect(&master, &TAppMaster::pictureReady, &window, [&](quint32 e, TEdsItemRef item) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    seen.push_back(QStringLiteral("picture %1 %2").arg(e).arg(item->Name));
    // Keeps the reference beyond the slot, so that the picture can be downloaded after the event
    // loop has finished.
    offered = item;
  });
  QObject::connect(&master, &TAppMaster::cameraShutDown, &window, [&](quint32 e, quint32 d) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    seen.push_back(QStringLiteral("shutdown %1 %2").arg(e).arg(d));
  });
  ASSERT_EQ(master.enableConnection(), EDS_ERR_OK);
  ASSERT_EQ(master.setEventCallBack(), EDS_ERR_OK);
  // No event loop is running here, so queued signals are delivered by processEvents. The wait ends
  // once four have arrived, or after 200 rounds of 10 ms, about two seconds.
  for (int i = 0; i < 200 && seen.size() < 4; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, (std::vector<QString>{"property 257 1024", "property 258 1030", "picture 520 IMG_0001.CR2",
                                        "shutdown 769 5"}));

  // The offered picture downloads with progress.
  QTemporaryDir dir;
  // A QSignalSpy is connected directly, so while it is empty the signal has not been emitted at
  // all. Even on the calling thread, progress is passed through the event queue first.
  QSignalSpy progress(&master, &TAppMaster::downloadProgress);
  QString written;
  ASSERT_TRUE(offered);
  EXPECT_EQ(master.getImageData(offered, dir.path(), written, true), EDS_ERR_OK);
  EXPECT_EQ(ReadAll(written), QByteArray("raw"));
  EXPECT_TRUE(progress.isEmpty());  // queued: delivered by the event loop
  QCoreApplication::processEvents();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last().at(0).toInt(), 100);
  EXPECT_FALSE(progress.last().at(1).toBool());
}

TEST(TetheringTest, TakenPictureArrivesAndDownloads) {
  // The folder starts empty, so the picture that arrives has to come from the shot itself.
  TScriptedBackendScope scope(Camera("EOS 40D", QJsonArray{Folder("100CANON", {})}), {});
  TAppMaster master(nullptr);
  ASSERT_EQ(master.enableConnection(), EDS_ERR_OK);
  ASSERT_EQ(master.setEventCallBack(), EDS_ERR_OK);
  // The spy has to exist before the shot, or a signal that came early would be missed.
  QSignalSpy ready(&master, &TAppMaster::pictureReady);
  ASSERT_EQ(master.takePicture(false), EDS_ERR_OK);
  ASSERT_TRUE(ready.wait(kExpectedWithinMs));
  QTemporaryDir dir;
  QString written;
  EXPECT_EQ(master.getImageData(ready.first().at(1).value<TEdsItemRef>(), dir.path(), written, false),
            EDS_ERR_OK);
  // The clock is not replaced in this test, so the date prefix varies and just the end of the name
  // is checked. The bytes FF D8 open every JPEG file.
  EXPECT_TRUE(written.endsWith("_IMG_0001.JPG")) << written.toStdString();
  EXPECT_TRUE(ReadAll(written).startsWith("\xFF\xD8"));
}

TEST(TetheringTest, FreeingWhileEventsArriveIsSafe) {
  QJsonObject camera = Camera("Canon EOS 5D", {});
  camera.insert("events", QJsonArray{QJsonObject{{"event", 257}, {"property", 1024}}});
  // The script keeps sending its event, so the poller is likely to be busy at the moment the
  // master is freed.
  camera.insert("repeatEvents", true);
  TScriptedBackendScope scope(camera, {});
  QObject window;
  int received = 0;
  // Ten rounds give the destruction ten chances to meet the poller at a different point. The
  // window and the counter outlive every master, since the slot refers to them.
  for (int round = 0; round < 10; ++round) {
    auto master = std::make_unique<TAppMaster>(&window);
    QObject::connect(master.get(), &TAppMaster::propertyChanged, &window, [&] { ++received; });
    ASSERT_EQ(master->enableConnection(), EDS_ERR_OK);
    ASSERT_EQ(master->setEventCallBack(), EDS_ERR_OK);
    // GUI-thread calls get through while the poller runs.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(master->getProperty(kEdsPropAll), EDS_ERR_OK);
    // Gives the poller time to queue signals, so that some are delivered and others may still be
    // waiting when the master goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCoreApplication::processEvents();
    master.reset();  // events still queued are dropped with it
    // Runs the event loop once more after the master is gone: a signal still queued for it would
    // surface here.
    QCoreApplication::processEvents();
    // The destructor has to release the camera and stop the poller before it returns. Closing the
    // session is the last step, and no other call may follow it.
    EXPECT_EQ(scope.Script().LiveCameras(), 0);
    EXPECT_EQ(Steps(scope.Script()).last(), "CloseSession");
  }
  // Without this check the test would also pass if no event had ever arrived.
  EXPECT_GT(received, 0);
}

// libgphoto2 itself: without the library, without a camera, and its
// "Directory Browse" camera on a folder against the gphoto2 tool.
// libgphoto2's camera and port drivers, loaded and unloaded by the library
// itself, leave their allocations behind (a six-line C program that only
// loads the driver list shows it): the leak checker's suppressions name
// those libraries, and everything of ours stays checked.
class Gphoto2Test : public ::testing::Test {
 protected:
  // Also runs after a failed or skipped test. It unloads the library and restores the system
  // folders, so that the empty search path of one test doesn't reach the next.
  void TearDown() override {
    UnloadEdsSdk();
    SetEdsLibraryFolders(TDynamicLibrary::SystemFolders());
  }
  TScopedXdgHome FHome;
};

TEST_F(Gphoto2Test, WithoutTheLibraryThereIsNoCamera) {
  QTemporaryDir empty;
  // A library that is already loaded would hide the changed search path, so it is unloaded before
  // the folders are set.
  UnloadEdsSdk();
  SetEdsLibraryFolders({empty.path().toStdString()});
  EXPECT_FALSE(LoadEdsSdk());
  EXPECT_EQ(EdsBackend(), nullptr);
  TAppMaster master(nullptr);
  EXPECT_FALSE(master.CameraPresent());
  EXPECT_EQ(master.getCameraObject(), nullptr);
}

TEST_F(Gphoto2Test, NothingAttachedMeansNoCamera) {
  UnloadEdsSdk();
  SetEdsLibraryFolders(TDynamicLibrary::SystemFolders());
  if (!LoadEdsSdk()) GTEST_SKIP() << "libgphoto2 is not installed";
  EXPECT_EQ(EdsBackend()->Name(), QStringLiteral("libgphoto2"));
  EXPECT_TRUE(LoadEdsSdk());  // already loaded
  TAppMaster master(nullptr);
  EXPECT_FALSE(master.CameraPresent());
  QString name;
  master.getCameraName(name);
  EXPECT_EQ(name, QStringLiteral("Camera is not detected!"));
}

TEST_F(Gphoto2Test, DirectoryCameraTransfersLikeTheGphoto2Tool) {
  ZEL_REQUIRE_TESTDATA();
  // Looked up here but checked much later, so the transfer and its file names are still tested on
  // a machine without the tool.
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("gphoto2"));
  UnloadEdsSdk();
  SetEdsLibraryFolders(TDynamicLibrary::SystemFolders());
  QTemporaryDir root;
  const QString card = root.filePath("card");
  // Two pictures share the name IMG_0001.JPG in different folders, which forces a collision in the
  // single target folder.
  const struct {
    const char *Folder, *Name, *Sample;
  } pictures[] = {{"100CANON", "IMG_0001.JPG", "Canon.jpg"},
                  {"100CANON", "IMG_0002.CR2", "CanonRaw.cr2"},
                  {"101CANON", "IMG_0001.JPG", "Nikon.jpg"}};
  for (const auto &p : pictures) {
    ASSERT_TRUE(QDir().mkpath(card + "/DCIM/" + p.Folder));
    ASSERT_TRUE(QFile::copy(TestDataFile(p.Sample), card + "/DCIM/" + p.Folder + "/" + p.Name));
  }
  // The choice of driver and port is made before the library is loaded. The "disk:" port lets
  // libgphoto2 treat the folder as a camera.
  SetEdsCameraChoice({QStringLiteral("Directory Browse"), QStringLiteral("disk:") + card});
  if (!LoadEdsSdk()) GTEST_SKIP() << "libgphoto2 is not installed";
  const QString target = root.filePath("shots");
  ASSERT_TRUE(QDir().mkpath(target));
  {
    // The block ends the master, and with it the poller and the session, before the tool opens the
    // same folder.
    TAppMaster master(nullptr);
    ASSERT_TRUE(master.CameraPresent());
    QString name;
    master.getCameraName(name);
    EXPECT_EQ(name, QStringLiteral("Directory Browse"));
    ASSERT_EQ(master.enableConnection(), EDS_ERR_OK);
    master.setClock([] { return kShotTime; });
    // That camera can neither shoot nor be configured.
    EXPECT_NE(master.getProperty(kEdsPropAEMode), EDS_ERR_OK);
    EXPECT_EQ(master.transfer(target, false), EDS_ERR_OK);
    // The poller waits on the library without taking the camera for gone.
    QSignalSpy gone(&master, &TAppMaster::cameraShutDown);
    ASSERT_EQ(master.setEventCallBack(), EDS_ERR_OK);
    // Success means that nothing arrives, so this line takes the full half second whenever the
    // test passes.
    EXPECT_FALSE(gone.wait(500)) << gone.value(0).value(1).toUInt();
    TEdsItemRef volume;
    EXPECT_EQ(master.getVolume(volume), EDS_ERR_OK);
    EXPECT_EQ(volume->Path(), QStringLiteral("/"));
  }
  // In name order " (2)" comes first, because a space sorts before the dot of ".JPG".
  EXPECT_EQ(Entries(target), (QStringList{"20111407-180509_IMG_0001 (2).JPG", "20111407-180509_IMG_0001.JPG",
                                          "20111407-180509_IMG_0002.CR2"}));
  // Folder 100CANON is transferred first and takes the bare name, so the file numbered (2) has to
  // match the picture in 101CANON.
  const struct {
    const char *Ours, *Folder, *Name;
  } pairs[] = {{"20111407-180509_IMG_0001.JPG", "100CANON", "IMG_0001.JPG"},
               {"20111407-180509_IMG_0002.CR2", "100CANON", "IMG_0002.CR2"},
               {"20111407-180509_IMG_0001 (2).JPG", "101CANON", "IMG_0001.JPG"}};
  if (tool.isEmpty()) GTEST_SKIP() << "the gphoto2 tool is missing";
  // The tool keeps the camera's own file names, so each folder needs its own output folder or the
  // two IMG_0001.JPG would collide. It saves into its working directory, which is why that is set.
  for (const char *folder : {"100CANON", "101CANON"}) {
    const QString out = root.filePath(QStringLiteral("tool-") + folder);
    ASSERT_TRUE(QDir().mkpath(out));
    QProcess p;
    p.setWorkingDirectory(out);
    p.start(tool, {"--camera", "Directory Browse", "--port", "disk:" + card, "--folder",
                   QStringLiteral("/DCIM/") + folder, "--no-recurse", "--get-all-files"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  for (const auto &pair : pairs) {
    QProcess cmp;
    // cmp exits with 0 when both files hold the same bytes. A difference or an unreadable file
    // gives another code.
    cmp.start(
        QStringLiteral("cmp"),
        {target + "/" + pair.Ours, root.filePath(QStringLiteral("tool-") + pair.Folder) + "/" + pair.Name});
    ASSERT_TRUE(cmp.waitForFinished(30000));
    EXPECT_EQ(cmp.exitCode(), 0) << pair.Ours;
  }
}
