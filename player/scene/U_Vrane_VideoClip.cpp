/*
 * Runs a clip made of a picture group, an audio switch, a timer and a subtitle switch by passing
 * each call to the parts it concerns. Drawing clears the target first, then goes through group,
 * audio and subtitles in that order, so subtitles land over the picture. The timer takes part in
 * idling and loading but not in drawing, and sound calls go to the audio switch alone.
 */
#include "U_Vrane_VideoClip.h"

#include "SimpleXml.h"

TVrane_VideoClip::TVrane_VideoClip()
    : FAudioSwitch(New<TVrane_Switch>()), FTimer(New<TVrane_Timer>()), FSubtitleSwitch(New<TVrane_Switch>()) {
  FAudioSwitch->SetName(QStringLiteral("Audio Channel"));
  FSubtitleSwitch->SetName(QStringLiteral("Subtitle Channel"));
}

TVrane_VideoClip::~TVrane_VideoClip() {
  // Releases the parts in this order; left to the language, the members would go in reverse.
  FAudioSwitch.reset();
  FTimer.reset();
  FSubtitleSwitch.reset();
}

TVrane_Node *TVrane_VideoClip::GetChild(int index) const {
  switch (index) {
    case 0:
      return FGroup.get();
    case 1:
      return FAudioSwitch.get();
    case 2:
      return FTimer.get();
    case 3:
      return FSubtitleSwitch.get();
    default:
      return nullptr;
  }
}

std::unique_ptr<TVrane_Node> TVrane_VideoClip::Clone() const {
  auto clip = New<TVrane_VideoClip>();
  clip->Assign(*this);
  return clip;
}

void TVrane_VideoClip::Assign(const TVrane_VideoClip &clip) {
  // The constructor has already made these parts, so they are filled in place and pointers to them
  // stay valid.
  FAudioSwitch->Assign(*clip.FAudioSwitch);
  FTimer->Assign(*clip.FTimer);
  FSubtitleSwitch->Assign(*clip.FSubtitleSwitch);
  TVrane_Clip::Assign(clip);
}

void TVrane_VideoClip::AssignXML(const TXmlNode *xml, const TXMLParserInfo &parserInfo) {
  // Starts every load at the group again; otherwise a second load would find the slots used up by
  // the first.
  FLoadSlot = 0;
  LoadElement(xml, parserInfo, true);
}

void TVrane_VideoClip::AssignChildXML(const TXmlNode &element, const TXMLParserInfo &info) {
  TVrane_Node *const parts[4] = {FGroup.get(), FAudioSwitch.get(), FTimer.get(), FSubtitleSwitch.get()};
  // Both switches have the same node type, so only position tells them apart. After group, switch
  // and timer the slot is 3, and the next switch can only be the subtitles; searching from 0 would
  // load it over the audio.
  for (int k = FLoadSlot; k < 4; ++k)
    if (element.Name() == parts[k]->GetNodeType()) {
      FLoadSlot = k + 1;
      parts[k]->AssignXML(&element, info);
      return;
    }
  TVrane_Renderable::AssignChildXML(element, info);
}

void TVrane_VideoClip::idle(TVrane_StateVar &state) {
  // The timer goes first, so its timables have idled before the parts that are drawn do.
  FTimer->idle(state);
  FGroup->idle(state);
  FAudioSwitch->idle(state);
  FSubtitleSwitch->idle(state);
}

void TVrane_VideoClip::ClearBackground(const TVrane_StateVar &state) const {
  // Always opaque: the colour's own alpha is not used.
  state.Device->Clear(VRANE_CLEAR_TARGET, 0xFF000000u | (FColor.ARGB() & 0xFFFFFFu), 0.0f, 0);
}

void TVrane_VideoClip::PreRender(TVrane_StateVar state) {
  if (!state.Device) return;
  ClearBackground(state);
  FGroup->PreRender(state);
  FAudioSwitch->PreRender(state);
  FSubtitleSwitch->PreRender(state);
}

void TVrane_VideoClip::Render(TVrane_StateVar state) {
  if (!state.Device) return;
  ClearBackground(state);
  FGroup->Render(state);
  FAudioSwitch->Render(state);
  FSubtitleSwitch->Render(state);
}

void TVrane_VideoClip::PostRender(VRANE_POSTRENDER_LEVEL level) {
  FGroup->PostRender(level);
  FAudioSwitch->PostRender(level);
  FSubtitleSwitch->PostRender(level);
}

void TVrane_VideoClip::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  if (!state.Device) return;
  const float l0 = level.Level, s0 = level.LevelScale;
  // Each part gets a third of the range. From level 0 with scale 1 they start at 0, 1/3 and 2/3,
  // and the reports are 1/3, 2/3 and 1.
  level.LevelScale = s0 / 3;
  ClearBackground(state);
  TVrane_Renderable *const parts[3] = {FGroup.get(), FAudioSwitch.get(), FSubtitleSwitch.get()};
  for (int k = 0; k < 3; ++k) {
    parts[k]->PreRender(state, level);
    // The last level is computed without the division, so rounding cannot leave it short of the
    // full range.
    level.Level = k == 2 ? l0 + s0 : l0 + s0 * float(k + 1) / 3;
    if (level.OnLevel) level.OnLevel(level.Level);
  }
}

void TVrane_VideoClip::PreRenderAudio(TVrane_StateVar state) {
  FAudioSwitch->PreRenderAudio(state);
}
int TVrane_VideoClip::RenderAudio(TVrane_StateVar state) {
  return FAudioSwitch->RenderAudio(state);
}
void TVrane_VideoClip::PostRenderAudio(TVrane_StateVar state) {
  FAudioSwitch->PostRenderAudio(state);
}

std::unique_ptr<TVrane_NodeInfo> TVrane_Video::CreateNodeInfo() {
  auto info = TVrane_VideoClip::CreateNodeInfo();
  info->objectName = QStringLiteral("Video");
  return info;
}

std::unique_ptr<TVrane_Node> TVrane_Video::Clone() const {
  // Without this override a copied video would come out as a plain TVrane_VideoClip with another
  // node type.
  auto clip = New<TVrane_Video>();
  clip->Assign(*this);
  return clip;
}
