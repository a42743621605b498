/*
 * Puts its own font into the render state on each pass and hands the state to the group, which
 * carries it to the children. The state comes in by value, so the font reaches the subtree and not
 * the caller or later siblings. Nothing is merged: a nested style replaces the outer font whole.
 */
#include "U_Vrane_FontStyle.h"

TVrane_FontStyle::TVrane_FontStyle() {
  FFont.Family = QStringLiteral("Arial");
  FFont.Size = 10;
  FFont.Color = TColor4b{255, 255, 255, 255};
}

std::unique_ptr<TVrane_NodeInfo> TVrane_FontStyle::CreateNodeInfo() {
  auto info = TVrane_Group::CreateNodeInfo();
  info->objectName = QStringLiteral("FontStyle");
  return info;
}

void TVrane_FontStyle::CreateFields() {
  TVrane_Group::CreateFields();
  RegisterFields(
      QStringLiteral("Family"), [this](const QString &v) { FFont.Family = v; }, [this] { return FFont.Family; });
  // The range 0 to kLargestFontSize belongs to the registered field; SetSize itself stores
  // whatever it is given.
  RegisterFieldi(
      QStringLiteral("Size"), [this](const int &v) { FFont.Size = v; }, [this] { return int(FFont.Size); }, 0,
      kLargestFontSize);
  RegisterFieldi(
      QStringLiteral("FontStyle"), [this](const int &v) { FFont.FontStyle = v; },
      [this] { return int(FFont.FontStyle); });
  RegisterFieldc4b(
      QStringLiteral("Color"), [this](const TColor4b &v) { FFont.Color = v; }, [this] { return FFont.Color; });
  RegisterFieldd(
      QStringLiteral("OutlineSize"), [this](const double &v) { SetOutlineSize(v); },
      [this] { return double(FFont.OutlineSize); });
  RegisterFieldc4b(
      QStringLiteral("OutLineColor"), [this](const TColor4b &v) { FFont.OutLineColor = v; },
      [this] { return FFont.OutLineColor; });
}

std::unique_ptr<TVrane_Node> TVrane_FontStyle::Clone() const {
  auto style = New<TVrane_FontStyle>();
  style->Assign(*this);
  return style;
}

void TVrane_FontStyle::PreRender(TVrane_StateVar state) {
  state.Font = FFont;
  TVrane_Group::PreRender(state);
}

void TVrane_FontStyle::PreRender(TVrane_StateVar state, TVrane_LevelVar level) {
  state.Font = FFont;
  TVrane_Group::PreRender(state, level);
}

void TVrane_FontStyle::Render(TVrane_StateVar state) {
  // Set again for drawing, since the copy of the state changed while preparing ended with that
  // call.
  state.Font = FFont;
  TVrane_Group::Render(state);
}
