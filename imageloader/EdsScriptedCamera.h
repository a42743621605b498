#pragma once
// A camera of our own, played from a small JSON script, for the tests of
// tethering: cameras with their device information, property values and
// choices, volumes with folders and files, events, and errors injected at
// chosen steps. Every call is written to a log the test reads back.
//
// Script:
//   {"cameras": [{
//      "model": "Canon EOS 5D", "port": "usb:001,004",
//      "properties": {"1024": {"value": 3, "choices": [0, 1, 2, 3]},
//                     "2": {"text": "Canon EOS 5D"}},
//      "uilock": true,            // the camera has an interface lock
//      "volumes": [{"name": "CF", "children": [
//          {"name": "DCIM", "children": [{"name": "100CANON", "children": [
//              {"name": "IMG_0001.CR2", "text": "bytes"},      // or "base64", or "file": a path
//          ]}]}]}],
//      "events": [{"event": 257, "property": 1024}],        // one per wait, in order
//      "repeatEvents": false,                                // start the list again at its end
//      "chunkDelayMs": 5,         // each 4 KB of a download takes this long (a slow camera)
//      "errors": [{"step": "Download", "nth": 2, "code": 129}]  // the 2nd call of the step fails
//   }]}
// A failing Download writes half the file first. Each take-picture adds
// "IMG_nnnn.JPG" to the first folder under DCIM and queues event 520 for it.
//
// Thread contract: the log and the state are guarded; any thread may call.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>

#include "EDSDKApi.h"

class TEdsScript {
 public:
  QStringList Log() const;
  void ClearLog();
  // The number of calls of a step so far (the step names are the camera's
  // method names).
  int Calls(const QString &step) const;
  // Set by the camera: for the tests that free it while events arrive.
  int LiveCameras() const;

 private:
  friend class TEdsScriptedCamera;
  friend class TEdsScriptedBackend;
  // The error to answer for this call of step (0 for none); logs the call.
  EdsError Step(const QString &step, const QString &detail = QString());

  mutable std::mutex FLock;
  QJsonObject FRoot;
  QStringList FLog;
  std::map<QString, int> FCalls;
  int FLiveCameras = 0;
};

class TEdsScriptedBackend final : public TEdsBackend {
 public:
  // nullptr with the reason when the script is not valid JSON.
  static std::unique_ptr<TEdsScriptedBackend> FromJson(const QByteArray &json, QString *error = nullptr);
  std::shared_ptr<TEdsScript> Script() const { return FScript; }

  QString Name() const override { return QStringLiteral("scripted camera"); }
  EdsError Initialize() override;
  void Terminate() override;
  EdsError GetCameraCount(int &count) override;
  EdsError OpenCamera(int index, std::unique_ptr<TEdsCamera> &camera) override;

 private:
  std::shared_ptr<TEdsScript> FScript;
};
