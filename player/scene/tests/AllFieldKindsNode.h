#pragma once
// A node carrying one field of each of the seven kinds, named S, B, D, I, C,
// V and R, each over a plain member; tests derive from it and choose the
// members' starting values.

#include "U_Vrane_Node.h"

class TAllFieldKindsNode : public TVrane_Node {
 public:
  QString S;
  bool B = false;
  double D = 0;
  int32_t I = 0;
  TColor4b C;
  TVector3f V;
  TRotationf R;

 protected:
  void CreateFields() override {
    TVrane_Node::CreateFields();
    RegisterFields(
        "S", [this](const QString &v) { S = v; }, [this] { return S; });
    RegisterFieldb(
        "B", [this](const bool &v) { B = v; }, [this] { return B; });
    RegisterFieldd(
        "D", [this](const double &v) { D = v; }, [this] { return D; });
    RegisterFieldi(
        "I", [this](const int32_t &v) { I = v; }, [this] { return I; });
    RegisterFieldc4b(
        "C", [this](const TColor4b &v) { C = v; }, [this] { return C; });
    RegisterFieldv3f(
        "V", [this](const TVector3f &v) { V = v; }, [this] { return V; });
    RegisterFieldrf(
        "R", [this](const TRotationf &v) { R = v; }, [this] { return R; });
  }
};
