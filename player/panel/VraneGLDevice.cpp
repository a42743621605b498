/*
 * Draws four-vertex fans with one shader program and uploads the textures and vertices they use.
 * Setters for matrices, stage ops, texture and filters only store values; DrawFan sends them to
 * OpenGL, while viewport, clear and depth test act at once on the current context. An upload on a
 * worker's context leaves a fence in a map, and wait_ready takes it out before the object is drawn
 * with or deleted. Releases that cannot be done on the calling thread wait in two lists that Clear
 * and the destructor empty. One mutex guards the fences, texture records and lists.
 */
#include "VraneGLDevice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>

#include <algorithm>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif

namespace {

// Needs a current context, so methods outside construction test it first. The functions belong to
// whichever context is current, so a worker gets those of its own.
QOpenGLExtraFunctions *GL() { return QOpenGLContext::currentContext()->extraFunctions(); }

// Textures and buffers are numbered separately by OpenGL, so both may have a name 5. Setting bit
// 32 keeps their fences apart in one map: buffer 5 has key 5, texture 5 has key 0x100000005.
constexpr uint64_t TEXTURE_KEY = 1ull << 32;

// The texture coordinate goes in as (u, v, 1, 0), so a shift belongs in the third row of the
// texture matrix, not the fourth. With an identity matrix whose m[2][0] is 0.5, u = 0.25 becomes
// 0.75.
const char *VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aUV;
// Row-major matrices for row vectors, uploaded untransposed: GLSL sees their
// transposes, so p x V x P is P' * V' * p here.
uniform mat4 uView;
uniform mat4 uProjection;
uniform mat4 uTexture0;
out vec4 vColor;
out vec2 vUV;
void main() {
  gl_Position = uProjection * (uView * vec4(aPos, 1.0));
  vColor = aColor;
  vUV = (uTexture0 * vec4(aUV, 1.0, 0.0)).xy;
}
)";

// Stage ops: 0 diffuse, 1 texture, 2 texture x diffuse, 3 off (diffuse stays).
const char *FRAGMENT_SHADER = R"(#version 330 core
in vec4 vColor;
in vec2 vUV;
uniform int uColorOp;
uniform int uAlphaOp;
uniform sampler2D uSampler;
out vec4 fragColor;
void main() {
  vec4 t = (uColorOp == 1 || uColorOp == 2 || uAlphaOp == 1 || uAlphaOp == 2)
      ? texture(uSampler, vUV) : vec4(1.0);
  vec3 rgb = uColorOp == 1 ? t.rgb : uColorOp == 2 ? t.rgb * vColor.rgb : vColor.rgb;
  float a = uAlphaOp == 1 ? t.a : uAlphaOp == 2 ? t.a * vColor.a : vColor.a;
  fragColor = vec4(rgb, a);
}
)";

// These numbers must match the tests in the fragment shader; a new op needs a change in both
// places.
int OpCode(TVraneStageOp op) {
  switch (op) {
    case TVraneStageOp::Diffuse: return 0;
    case TVraneStageOp::Texture: return 1;
    case TVraneStageOp::Modulate: return 2;
    case TVraneStageOp::Disable: return 3;
  }
  return 0;
}

}  // namespace

// The context current here becomes the drawing context: usable, fence_if_worker and ReleaseTexture
// compare later callers with it.
TVraneGLDevice::TVraneGLDevice()
    : FContext(QOpenGLContext::currentContext()),
      FView(MatrixfIdentity()),
      FProjection(MatrixfIdentity()),
      FTexture0(MatrixfIdentity()) {
  auto *gl = GL();
  FProgram = std::make_unique<QOpenGLShaderProgram>();
  FProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, VERTEX_SHADER);
  FProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, FRAGMENT_SHADER);
  FProgram->link();
  // Locations exist only after the link. A name that is not found gives -1, which the glUniform
  // calls ignore.
  uView = FProgram->uniformLocation("uView");
  uProjection = FProgram->uniformLocation("uProjection");
  uTexture0 = FProgram->uniformLocation("uTexture0");
  uColorOp = FProgram->uniformLocation("uColorOp");
  uAlphaOp = FProgram->uniformLocation("uAlphaOp");
  // A core profile draws nothing without a bound vertex array object; DrawFan sets this single one
  // up again for each fan.
  gl->glGenVertexArrays(1, &FVao);

  GLint max_size = 0;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  FCaps.MaxTextureSize = max_size;
  FCaps.Anisotropic = FContext->hasExtension("GL_EXT_texture_filter_anisotropic") ||
                      FContext->hasExtension("GL_ARB_texture_filter_anisotropic");
  // Asking for this limit without the extension is an OpenGL error, so the query depends on the
  // flag, as does the setting in apply_filters.
  if (FCaps.Anisotropic) gl->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &FCaps.MaxAnisotropy);
  FCaps.DepthBits = FContext->format().depthBufferSize();
  FCaps.StencilBits = FContext->format().stencilBufferSize();
  FVersion = QString::fromLatin1(reinterpret_cast<const char *>(gl->glGetString(GL_VERSION)));
  FRenderer = QString::fromLatin1(reinterpret_cast<const char *>(gl->glGetString(GL_RENDERER)));

  // Without culling, a fan mirrored by its matrices, and so wound the other way, still shows.
  gl->glDisable(GL_CULL_FACE);
  gl->glEnable(GL_BLEND);
  // Colour blends by source alpha; the target's own alpha stays opaque.
  gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  // A fade draws its second picture at the same depth as the first.
  gl->glDepthFunc(GL_LEQUAL);
  gl->glDisable(GL_DEPTH_TEST);
}

TVraneGLDevice::~TVraneGLDevice() {
  if (QOpenGLContext::currentContext()) {
    // Runs before the lock below is taken, because it locks the same non-recursive mutex itself.
    release_orphans();
    auto *gl = GL();
    gl->glDeleteVertexArrays(1, &FVao);
    std::lock_guard lk(FObjectsLock);
    for (auto &[key, fence] : FFences) gl->glDeleteSync(static_cast<GLsync>(fence));
  }
}

void TVraneGLDevice::SetViewport(const TVraneViewport &vp) {
  // Kept even when no context is usable, since Clear takes its rectangle from here. With a target
  // 600 high, Y = 100 and Height = 200 give a bottom edge of 600 - 100 - 200 = 300.
  FViewport = vp;
  if (!usable()) return;
  // OpenGL counts rows from the bottom.
  GL()->glViewport(int(vp.X), FTargetHeight - int(vp.Y) - int(vp.Height), int(vp.Width),
                   int(vp.Height));
}

bool TVraneGLDevice::usable() const {
  // Only a context of the panel's share group sees the panel's objects.
  QOpenGLContext *current = QOpenGLContext::currentContext();
  return current && (current == FContext || QOpenGLContext::areSharing(current, FContext));
}

// The lists are swapped out under the lock and walked after it is dropped, because the release
// methods lock again. On a worker's context ReleaseTexture puts each texture back in the member
// list, which the local copy being walked does not notice.
void TVraneGLDevice::release_orphans() {
  std::vector<uint32_t> textures, buffers;
  {
    std::lock_guard lk(FObjectsLock);
    textures.swap(FOrphanTextures);
    buffers.swap(FOrphanBuffers);
  }
  for (uint32_t t : textures) ReleaseTexture(t);
  for (uint32_t b : buffers) ReleaseVertexBuffer(b);
}

void TVraneGLDevice::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil) {
  // A clip clears when it is prepared, which may happen outside a frame.
  if (!usable()) return;
  release_orphans();
  auto *gl = GL();
  // glClear ignores the viewport, so the scissor limits it to that rectangle; it is switched off
  // again afterwards so that it does not cut later drawing.
  gl->glEnable(GL_SCISSOR_TEST);
  gl->glScissor(int(FViewport.X), FTargetHeight - int(FViewport.Y) - int(FViewport.Height),
                int(FViewport.Width), int(FViewport.Height));
  GLbitfield mask = 0;
  if (flags & VRANE_CLEAR_TARGET) {
    // The colour is 0xAARRGGBB: 0xFF141414 gives 20 / 255, about 0.078, for red, green and blue,
    // and 1.0 for alpha.
    gl->glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f,
                     (color & 255) / 255.0f, ((color >> 24) & 255) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & VRANE_CLEAR_ZBUFFER) {
    // A depth clear writes nothing while the depth mask is off.
    gl->glDepthMask(GL_TRUE);
    gl->glClearDepthf(z);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & VRANE_CLEAR_STENCIL) {
    gl->glClearStencil(GLint(stencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (mask) gl->glClear(mask);
  gl->glDisable(GL_SCISSOR_TEST);
}

void TVraneGLDevice::SetZEnable(bool enable) {
  if (!usable()) return;
  if (enable)
    GL()->glEnable(GL_DEPTH_TEST);
  else
    GL()->glDisable(GL_DEPTH_TEST);
}

void TVraneGLDevice::SetTransform(TVraneTransform which, const TMatrixf &m) {
  switch (which) {
    case TVraneTransform::View: FView = m; break;
    case TVraneTransform::Projection: FProjection = m; break;
    case TVraneTransform::Texture0: FTexture0 = m; break;
  }
}

TMatrixf TVraneGLDevice::GetTransform(TVraneTransform which) const {
  switch (which) {
    case TVraneTransform::Projection: return FProjection;
    case TVraneTransform::Texture0: return FTexture0;
    case TVraneTransform::View: break;
  }
  return FView;
}

// The new matrix is the left factor, so with row vectors it acts on a point before the transform
// already set: a scale multiplied onto a move scales first, then moves.
void TVraneGLDevice::MultiplyTransform(TVraneTransform which, const TMatrixf &m) {
  SetTransform(which, MatrixfProduct(m, GetTransform(which)));
}

void TVraneGLDevice::SetStage0(TVraneStageOp color, TVraneStageOp alpha) {
  FColorOp = color;
  FAlphaOp = alpha;
}

void TVraneGLDevice::SetTexture(TVraneTextureId texture) { FTexture = texture; }

void TVraneGLDevice::SetFilters(TVraneFilter min, TVraneFilter mag, TVraneFilter mip) {
  FMin = min;
  FMag = mag;
  FMip = mip;
}

// Call it after the last command of an upload, since the fence covers only commands issued before
// it. The drawing context needs none, as its own commands run in order.
void TVraneGLDevice::fence_if_worker(uint64_t key) {
  auto *gl = GL();
  if (QOpenGLContext::currentContext() == FContext) return;
  GLsync fence = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl->glFlush();  // the fence must reach the GPU before another context waits on it
  std::lock_guard lk(FObjectsLock);
  // A second upload before any draw replaces the first fence, which must be deleted here or its
  // sync object would leak.
  if (auto it = FFences.find(key); it != FFences.end()) gl->glDeleteSync(static_cast<GLsync>(it->second));
  FFences[key] = fence;
}

// Taking the fence out of the map under the lock means just one caller waits on it and deletes it.
// The wait holds back the GPU's later commands, not this thread, and runs with the lock free.
void TVraneGLDevice::wait_ready(uint64_t key) {
  GLsync fence = nullptr;
  {
    std::lock_guard lk(FObjectsLock);
    auto it = FFences.find(key);
    if (it == FFences.end()) return;
    fence = static_cast<GLsync>(it->second);
    FFences.erase(it);
  }
  auto *gl = GL();
  gl->glWaitSync(fence, 0, GL_TIMEOUT_IGNORED);
  gl->glDeleteSync(fence);
}

// Returns 0 when no usable context is current. A null `bgra` reserves storage without filling it
// or building mipmaps; `levels` of 1 means a single image, any other value the full chain.
TVraneTextureId TVraneGLDevice::CreateTexture(int width, int height, const void *bgra, int stride,
                                              int levels) {
  if (!usable()) return 0;  // a thread without a shared context
  auto *gl = GL();
  GLuint name = 0;
  gl->glGenTextures(1, &name);
  gl->glBindTexture(GL_TEXTURE_2D, name);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels == 1 ? 0 : 1000);
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // The row length counts pixels, not bytes: a stride of 1024 is 256 pixels, so a picture 250 wide
  // skips 6 at each row's end. It is set back to 0 because it would affect later uploads in this
  // context.
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (levels != 1 && bgra) gl->glGenerateMipmap(GL_TEXTURE_2D);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  {
    std::lock_guard lk(FObjectsLock);
    FTextures[name] = {width, height, levels};
  }
  fence_if_worker(TEXTURE_KEY | name);
  return name;
}

// The size comes from the record made at creation, so `bgra` must hold that many rows of `stride`
// bytes. An unknown texture is ignored.
void TVraneGLDevice::UpdateTexture(TVraneTextureId texture, const void *bgra, int stride) {
  if (!usable()) return;
  if (!texture) return;
  auto *gl = GL();
  TTextureInfo info;
  {
    std::lock_guard lk(FObjectsLock);
    auto it = FTextures.find(texture);
    if (it == FTextures.end()) return;
    info = it->second;
  }
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / 4);
  gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, info.width, info.height, GL_BGRA, GL_UNSIGNED_BYTE,
                      bgra);
  gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (info.levels != 1) gl->glGenerateMipmap(GL_TEXTURE_2D);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  fence_if_worker(TEXTURE_KEY | texture);
}

void TVraneGLDevice::ReleaseTexture(TVraneTextureId texture) {
  if (!texture) return;
  if (!usable() || QOpenGLContext::currentContext() != FContext) {
    // A thread without a context (a sequencer's pre-render thread), or a
    // worker's context (a clock preparing a seek while the GUI thread
    // draws): the GUI thread deletes it at its next drawing call, as the
    // texture bound for drawing is its own to reset.
    std::lock_guard lk(FObjectsLock);
    FOrphanTextures.push_back(texture);
    return;
  }
  // Also removes the fence from the map, so a later texture given the same name does not meet an
  // old one.
  wait_ready(TEXTURE_KEY | texture);
  GL()->glDeleteTextures(1, &texture);
  std::lock_guard lk(FObjectsLock);
  FTextures.erase(texture);
  if (FTexture == texture) FTexture = 0;
}

TVraneBufferId TVraneGLDevice::CreateVertexBuffer(const TVraneVertex (&v)[4]) {
  if (!usable()) return 0;
  auto *gl = GL();
  GLuint name = 0;
  gl->glGenBuffers(1, &name);
  gl->glBindBuffer(GL_ARRAY_BUFFER, name);
  // `v` is a reference to an array, so sizeof gives all four vertices and not the size of a
  // pointer.
  gl->glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_DYNAMIC_DRAW);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  fence_if_worker(name);
  return name;
}

void TVraneGLDevice::UpdateVertexBuffer(TVraneBufferId buffer, const TVraneVertex (&v)[4]) {
  if (!usable()) return;
  if (!buffer) return;
  auto *gl = GL();
  gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
  fence_if_worker(buffer);
}

// Unlike a texture, a buffer is deleted at once on a worker's context too, as the device keeps no
// selected buffer to reset; only a thread without a usable context queues it.
void TVraneGLDevice::ReleaseVertexBuffer(TVraneBufferId buffer) {
  if (!buffer) return;
  if (!usable()) {
    std::lock_guard lk(FObjectsLock);
    FOrphanBuffers.push_back(buffer);
    return;
  }
  wait_ready(buffer);
  GL()->glDeleteBuffers(1, &buffer);
}

// Acts on the texture bound at the moment, so DrawFan binds first. OpenGL keeps these settings in
// the texture object, so they are set again for each draw.
void TVraneGLDevice::apply_filters() {
  auto *gl = GL();
  int levels = 1;
  {
    std::lock_guard lk(FObjectsLock);
    auto it = FTextures.find(FTexture);
    if (it != FTextures.end()) levels = it->second.levels;
  }
  const bool linear_min = FMin == TVraneFilter::Linear || FMin == TVraneFilter::Anisotropic;
  GLint min = linear_min ? GL_LINEAR : GL_NEAREST;
  // A mipmap filter is chosen only for a texture with a chain: linear FMin with point FMip gives
  // GL_LINEAR_MIPMAP_NEAREST, but plain GL_LINEAR when levels is 1.
  if (levels != 1 && FMip != TVraneFilter::None) {
    const bool linear_mip = FMip != TVraneFilter::Point;
    min = linear_min ? (linear_mip ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                     : (linear_mip ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  }
  const GLint mag = FMag == TVraneFilter::Point || FMag == TVraneFilter::None ? GL_NEAREST : GL_LINEAR;
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
  if (FCaps.Anisotropic)
    gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                        FMin == TVraneFilter::Anisotropic ? FCaps.MaxAnisotropy : 1.0f);
}

void TVraneGLDevice::DrawFan(TVraneBufferId buffer) {
  if (!buffer || !usable()) return;
  auto *gl = GL();
  wait_ready(buffer);
  FProgram->bind();
  gl->glUniformMatrix4fv(uView, 1, GL_FALSE, &FView.m[0][0]);
  gl->glUniformMatrix4fv(uProjection, 1, GL_FALSE, &FProjection.m[0][0]);
  gl->glUniformMatrix4fv(uTexture0, 1, GL_FALSE, &FTexture0.m[0][0]);
  gl->glUniform1i(uColorOp, OpCode(FColorOp));
  gl->glUniform1i(uAlphaOp, OpCode(FAlphaOp));
  gl->glActiveTexture(GL_TEXTURE0);
  // The wait comes before the bind, because another context's changes are sure to be seen only by
  // a bind made after the fence has passed. The buffer follows the same order.
  if (FTexture) wait_ready(TEXTURE_KEY | FTexture);
  gl->glBindTexture(GL_TEXTURE_2D, FTexture);
  if (FTexture) apply_filters();
  gl->glBindVertexArray(FVao);
  // glVertexAttribPointer records the buffer bound at that moment, so this bind must precede the
  // three pointers below.
  gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl->glEnableVertexAttribArray(0);
  gl->glEnableVertexAttribArray(1);
  gl->glEnableVertexAttribArray(2);
  gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(TVraneVertex), nullptr);
  // A little-endian 0xAARRGGBB is B, G, R, A in memory: the BGRA size reads it.
  gl->glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(TVraneVertex),
                            reinterpret_cast<void *>(12));
  // The offset is 12 bytes of position plus 4 of colour; a change to the vertex layout must be
  // matched here.
  gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(TVraneVertex),
                            reinterpret_cast<void *>(16));
  // The fan makes triangles 0-1-2 and 0-2-3, so the vertices must run around the outline, not in
  // strip order.
  gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
  gl->glBindVertexArray(0);
  gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The context goes before the surface it may have been current on.
TVraneGLDevice::TWorkerContext::~TWorkerContext() {
  Context.reset();
  Surface.reset();
}

// Format and sharing take effect only at create(), so they are set before it. When the context
// cannot be made, the result is nullptr and the surface is freed with `w`.
std::unique_ptr<TVraneGLDevice::TWorkerContext> TVraneGLDevice::CreateWorkerContext(
    QOpenGLContext *share) {
  auto w = std::make_unique<TWorkerContext>();
  w->Surface = std::make_unique<QOffscreenSurface>();
  w->Surface->setFormat(share->format());
  w->Surface->create();
  w->Context = std::make_unique<QOpenGLContext>();
  w->Context->setFormat(share->format());
  w->Context->setShareContext(share);
  if (!w->Context->create()) return nullptr;
  return w;
}
