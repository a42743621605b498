#pragma once
// A group that sets the font of the render state for everything below it.
//
// Thread contract: as TVrane_Group.

#include "U_Vrane_Group.h"

// The largest font size in points a show may ask for: taller than any screen.
inline constexpr int32_t kLargestFontSize = 1000;

class TVrane_FontStyle : public TVrane_Group {
 public:
  TVrane_FontStyle();
  static QString ClassName() { return QStringLiteral("TVrane_FontStyle"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("FontStyle"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // The group's part only: a clone has the default font.
  void Assign(const TVrane_FontStyle &style) { TVrane_Group::Assign(style); }

  const TVrane_Font &Font() const { return FFont; }
  QString Family() const { return FFont.Family; }
  void SetFamily(const QString &v) { FFont.Family = v; }
  int Size() const { return FFont.Size; }
  void SetSize(int v) { FFont.Size = v; }
  int FontStyle() const { return FFont.FontStyle; }
  void SetFontStyle(int v) { FFont.FontStyle = v; }
  TColor4b Color() const { return FFont.Color; }
  void SetColor(const TColor4b &v) { FFont.Color = v; }
  double OutlineSize() const { return FFont.OutlineSize; }
  void SetOutlineSize(double v) { FFont.OutlineSize = float(v); }
  TColor4b OutLineColor() const { return FFont.OutLineColor; }
  void SetOutLineColor(const TColor4b &v) { FFont.OutLineColor = v; }

  // Every way in sets the font, the levelled pre-render too: text below
  // would otherwise be typeset in the state's default black.
  void PreRender(TVrane_StateVar state) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  void Render(TVrane_StateVar state) override;

 protected:
  void CreateFields() override;

 private:
  TVrane_Font FFont;
};
