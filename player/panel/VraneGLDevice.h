#pragma once
// The render device in its OpenGL 3.3 core form: one shader program and the
// few pieces of fixed-function state that the scene's nodes set — view,
// projection and texture-0 matrices in row-vector form, stage 0 as texture,
// diffuse or their product, source-alpha blending, an optional depth test,
// BGRA textures and four-vertex fans.
//
// Threads: drawing calls run on the GUI thread with the panel's context
// current. Texture and vertex-buffer uploads may also run on a worker thread
// whose context shares with the panel's (CreateWorkerContext); such an upload
// ends with a fence that the GUI thread waits for on the GPU (glWaitSync)
// before it first draws with the object. A texture released on any other
// thread than the drawing one is deleted by the drawing thread at its next
// drawing call. The caps are read once at creation.

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "U_Vrane_Types.h"
#include "VraneDevice.h"

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLShaderProgram;

class TVraneGLDevice final : public TVraneDevice {
 public:
  // Made with the panel's context current; `target_height` is the surface's
  // height in pixels, for the bottom-up y of OpenGL.
  TVraneGLDevice();
  ~TVraneGLDevice() override;  // with the same context current
  TVraneGLDevice(const TVraneGLDevice &) = delete;
  TVraneGLDevice &operator=(const TVraneGLDevice &) = delete;

  void SetTargetHeight(int height) { FTargetHeight = height; }
  QString Version() const { return FVersion; }
  QString Renderer() const { return FRenderer; }

  void Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) override;
  TVraneCaps GetCaps() const override { return FCaps; }
  void SetViewport(const TVraneViewport &vp) override;
  void SetZEnable(bool enable) override;
  void SetTransform(TVraneTransform which, const TMatrixf &m) override;
  TMatrixf GetTransform(TVraneTransform which) const override;
  void MultiplyTransform(TVraneTransform which, const TMatrixf &m) override;
  void SetStage0(TVraneStageOp color, TVraneStageOp alpha) override;
  void SetTexture(TVraneTextureId texture) override;
  void SetFilters(TVraneFilter min, TVraneFilter mag, TVraneFilter mip) override;
  TVraneTextureId CreateTexture(int width, int height, const void *bgra, int stride,
                                int levels) override;
  void UpdateTexture(TVraneTextureId texture, const void *bgra, int stride) override;
  void ReleaseTexture(TVraneTextureId texture) override;
  TVraneBufferId CreateVertexBuffer(const TVraneVertex (&v)[4]) override;
  void UpdateVertexBuffer(TVraneBufferId buffer, const TVraneVertex (&v)[4]) override;
  void ReleaseVertexBuffer(TVraneBufferId buffer) override;
  void DrawFan(TVraneBufferId buffer) override;

  // GUI thread: a context that shares with `share`, on an offscreen surface
  // made here, for a worker thread to make current (after moveToThread).
  struct TWorkerContext {
    std::unique_ptr<QOffscreenSurface> Surface;
    std::unique_ptr<QOpenGLContext> Context;
    ~TWorkerContext();
  };
  static std::unique_ptr<TWorkerContext> CreateWorkerContext(QOpenGLContext *share);

 private:
  void wait_ready(uint64_t key);
  void fence_if_worker(uint64_t key);
  void apply_filters();
  // A context that shares with the panel's is current on this thread.
  bool usable() const;
  // Deletes what threads without a context released.
  void release_orphans();

  QOpenGLContext *FContext = nullptr;
  std::unique_ptr<QOpenGLShaderProgram> FProgram;
  uint32_t FVao = 0;
  TVraneCaps FCaps;
  QString FVersion, FRenderer;
  int FTargetHeight = 0;
  TVraneViewport FViewport;
  TMatrixf FView, FProjection, FTexture0;
  TVraneStageOp FColorOp = TVraneStageOp::Diffuse, FAlphaOp = TVraneStageOp::Diffuse;
  TVraneTextureId FTexture = 0;
  TVraneFilter FMin = TVraneFilter::Linear, FMag = TVraneFilter::Linear,
               FMip = TVraneFilter::None;
  int uView = -1, uProjection = -1, uTexture0 = -1, uColorOp = -1, uAlphaOp = -1;

  // Fences of uploads made on worker contexts, and the size and mip levels
  // of each texture; shared with those threads.
  struct TTextureInfo {
    int width = 0, height = 0, levels = 1;
  };
  std::mutex FObjectsLock;
  std::unordered_map<uint64_t, void *> FFences;
  std::unordered_map<uint32_t, TTextureInfo> FTextures;
  std::vector<uint32_t> FOrphanTextures, FOrphanBuffers;
};
