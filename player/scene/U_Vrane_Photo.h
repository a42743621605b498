#pragma once
// The sequence that shows one picture with a pan-and-zoom move: its own small
// scene (a transform over a shape holding an image texture, a plane sized to
// the picture and a colour material) whose transform goes from the start
// values to the end values over the transition before, the photo itself and
// the transition after.
//
// Thread contract: PreRender runs on the sequencer's pre-render thread (or
// the GUI thread at a seek), Render on the GUI thread. The photo's Mutex
// guards the link between transform and shape, the level and the values
// Render sets; while the shape is out being prepared, Render draws nothing
// of this photo.

#include "U_Vrane_Sequence.h"
#include "U_Vrane_Shape.h"

class TVrane_Project;

class TVrane_Photo : public TVrane_Sequence {
 public:
  TVrane_Photo();
  ~TVrane_Photo() override;
  static QString ClassName() { return QStringLiteral("TVrane_Photo"); }
  QString GetClassName() const override { return ClassName(); }
  QString GetNodeType() const override { return QStringLiteral("Photo"); }
  std::unique_ptr<TVrane_NodeInfo> CreateNodeInfo() override;
  std::unique_ptr<TVrane_Node> Clone() const override;
  // Name, display name, luminance colour and the ten move values.
  void Assign(const TVrane_Photo &photo);

  QString FileName() const;
  void SetFileName(const QString &Value);
  bool Luminance() const;
  void SetLuminance(bool Value);
  TColor4b LuminanceColor() const { return FColor; }
  void SetLuminanceColor(const TColor4b &c) { FColor = c; }
  float Width() const;
  float Height() const;

  TVector3f StartCenter, StartScale{1, 1, 1}, StartTranslation;
  TRotationf StartRotation{0, 0, 1, 0}, StartScaleOrientation{0, 0, 1, 0};
  TVector3f EndCenter, EndScale{1, 1, 1}, EndTranslation;
  TRotationf EndRotation{0, 0, 1, 0}, EndScaleOrientation{0, 0, 1, 0};

  TVrane_Transform *Transform() const { return FTransform.get(); }
  TVrane_ImageTexture *TextureNode() const { return FTexture; }
  TVrane_Plane *Plane() const { return FPlane; }

  bool GetFullyPrerendered() const override { return FTransform->FullyPrerendered(); }
  void PreRender(TVrane_StateVar state) override;
  void PreRender(TVrane_StateVar state, TVrane_LevelVar level) override;
  void Render(TVrane_StateVar state) override;
  void PostRender(VRANE_POSTRENDER_LEVEL level) override;

  // Sizes the plane to the picture inside the state's viewport.
  void FitPlane(const TVrane_StateVar &state);
  // The share of the move reached at a local time: 0 at the start of the
  // transition before, 1 at the end of the one after; 0 when the span is 0.
  double MoveFraction(double time) const;

 protected:
  void CreateFields() override;

 private:
  template <class F>
  void PrepareShape(F &&preRender);

  TColor4b FColor{255, 255, 255, 255};
  TVrane_Color *FMaterial = nullptr;  // owned by the shape
  TVrane_ImageTexture *FTexture = nullptr;
  TVrane_Plane *FPlane = nullptr;
  TVrane_Shape *FShape = nullptr;  // owned by the transform
  std::unique_ptr<TVrane_Transform> FTransform;
};

// The plane of a w x h picture in a W x H viewport: 1 unit across a viewport
// wider than high (r = H/W up). 0 x 0 when a size is 0.
struct TVranePlaneSize {
  double Width = 0, Height = 0;
};
TVranePlaneSize VraneFitPlane(int w, int h, uint32_t W, uint32_t H);

// The image textures and photos of a project's tree.
class TVrane_MediaCountData : public TVrane_UserData {
 public:
  int Count = 0;
};
int CountImageNodes(TVrane_Project &Project);
// Gives every picture of a project loaded from a show file (image textures
// and photos) the show file's folder, where their relative names are
// looked for first.
void SetShowFolder(TVrane_Project &Project, const QString &folder);
