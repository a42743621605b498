#pragma once
// The base of the texture nodes: prepared once (maximum level 1).

#include "U_Vrane_Renderable.h"

class TVrane_Texture : public TVrane_Renderable {
 public:
  TVrane_Texture() { FPreRenderedMaxLevel = 1; }
  static QString ClassName() { return QStringLiteral("TVrane_Texture"); }
  QString GetClassName() const override { return ClassName(); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override {
    auto info = TVrane_Renderable::CreateNodeInfo();
    info->objectName = QStringLiteral("Texture");
    return info;
  }
};
