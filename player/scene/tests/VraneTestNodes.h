/*
 * Turns the calls that a scene makes into plain strings, so that a test can compare their order
 * and arguments with a list. Recorders given the same log append to it in turn, which keeps the
 * order across nodes, and the tag tells them apart. A few calls also answer with fixed values or
 * change the state, so a test can see that results travel back to the caller.
 */
#pragma once
// Test doubles for the scene: a renderable that records every render call
// it gets, and a device that records its clears.

#include "U_Vrane_Group.h"
#include "VraneDevice.h"

#include <QString>
#include <QStringList>
#include <memory>

// Shared by the recorders of one test, in call order.
struct TRenderLog {
  QStringList Calls;
  void Add(const QString &call) { Calls.append(call); }
};

class TRecorder : public TVrane_Renderable {
 public:
  // The default log is made anew at each call, so recorders built without one don't share. Pass
  // the same log to see the order across several nodes.
  explicit TRecorder(std::shared_ptr<TRenderLog> log = std::make_shared<TRenderLog>(), QString tag = {},
                     double duration = 0, bool fullyPrerendered = true)
      : Log(std::move(log)), Tag(std::move(tag)), FDuration(duration), FFully(fullyPrerendered) {}
  static QString ClassName() { return QStringLiteral("TRecorder"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Recorder"); }
  // The copy writes to the same log under the same tag, so its calls can't be told from the
  // source's. Light and LastMemoryLimit are not passed to the constructor.
  std::unique_ptr<TVrane_Node> Clone() const override {
    auto n = New<TRecorder>(Log, Tag, FDuration, FFully);
    n->TVrane_Node::Assign(*this);
    return n;
  }
  double GetDuration() const override { return FDuration; }
  bool GetFullyPrerendered() const override { return FFully; }

  void PreRender(TVrane_StateVar s) override { Log->Add(QStringLiteral("pre %1 %2").arg(Tag).arg(s.Alpha)); }
  void PreRender(TVrane_StateVar s, TVrane_LevelVar l) override {
    Log->Add(QStringLiteral("prelevel %1 %2 %3 %4").arg(Tag).arg(s.Alpha).arg(l.Level).arg(l.LevelScale));
    // The limit is kept out of the logged string, so expected lists don't depend on it. It stays
    // -1 until a levelled pre-render arrives.
    LastMemoryLimit = l.MemoryLimit;
  }
  void Render(TVrane_StateVar s) override {
    Log->Add(QStringLiteral("render %1 %2 light%3").arg(Tag).arg(s.Alpha).arg(s.LightOn));
  }
  void PostRender(VRANE_POSTRENDER_LEVEL l) override {
    Log->Add(QStringLiteral("post %1 %2").arg(Tag).arg(int(l)));
  }
  // With Light set, the count goes up in the caller's state, and later nodes log it as "light1".
  // RenderLightOFF must follow once for each call to bring it back.
  void RenderLightON(TVrane_StateVar &s) override {
    Log->Add(QStringLiteral("on %1").arg(Tag));
    if (Light) ++s.LightOn;
  }
  void RenderLightOFF(TVrane_StateVar &s) override {
    Log->Add(QStringLiteral("off %1").arg(Tag));
    if (Light) --s.LightOn;
  }
  void PreRenderAudio(TVrane_StateVar) override { Log->Add(QStringLiteral("preaudio %1").arg(Tag)); }
  // The fixed 7 lets a test check that a parent passes on its child's result.
  int RenderAudio(TVrane_StateVar) override {
    Log->Add(QStringLiteral("audio %1").arg(Tag));
    return 7;
  }
  void PostRenderAudio(TVrane_StateVar) override { Log->Add(QStringLiteral("postaudio %1").arg(Tag)); }
  void KeyDown(TVrane_StateVar &, uint16_t &key, TVraneShiftState) override {
    Log->Add(QStringLiteral("keydown %1 %2").arg(Tag).arg(key));
  }
  void KeyPress(TVrane_StateVar &, char16_t &key) override {
    Log->Add(QStringLiteral("keypress %1 %2").arg(Tag).arg(int(key)));
  }
  void MouseDown(TVrane_StateVar &, int button, TVraneShiftState, int x, int y) override {
    Log->Add(QStringLiteral("mousedown %1 %2 %3 %4").arg(Tag).arg(button).arg(x).arg(y));
  }
  void MouseWheel(TVrane_StateVar &, TVraneShiftState, float delta, int, int) override {
    Log->Add(QStringLiteral("wheel %1 %2").arg(Tag).arg(delta));
  }
  void DragMouseOver(TVrane_StateVar &, TVraneShiftState, int, int, int &index, bool &over) override {
    Log->Add(QStringLiteral("drag %1").arg(Tag));
    index = 5;
    over = true;
  }

  std::shared_ptr<TRenderLog> Log;
  QString Tag;
  bool Light = false;
  int64_t LastMemoryLimit = -1;

 private:
  double FDuration;
  bool FFully;
};

class TRecordingDevice : public TVraneDevice {
 public:
  // The colour is written as eight hex digits with leading zeros: flags 3, colour 255, depth 1 and
  // stencil 0 give "clear 3 000000ff 1 0".
  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) override {
    Clears.append(QStringLiteral("clear %1 %2 %3 %4")
                      .arg(flags)
                      .arg(color, 8, 16, QLatin1Char('0'))
                      .arg(z)
                      .arg(stencil));
  }
  QStringList Clears;
};

#include "U_Vrane_NodeInfos.h"
#include "U_Vrane_NodeKinds.h"

// The player's kinds in the global registry for the life of the object.
class TRegisteredKinds {
 public:
  TRegisteredKinds() { RegisterVraneNodeKinds(VraneNodeInfos()); }
  // Clears the registry as a whole and not just what the constructor added, so the lives of two
  // such objects should not overlap.
  ~TRegisteredKinds() { VraneNodeInfos().Clear(); }
};
