#pragma once
// One libvips resize of a BGRA picture the way a caller makes one: wrap the
// pixels, resize, write the result into memory libvips allocates, free it.

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>

// Answers whether libvips resized and wrote the picture. A `gap` of 0 turns
// libvips' box pre-shrink off, so the kernel alone resamples; a negative
// gap keeps libvips' default.
inline bool VipsResizeOnce(const uint8_t *src, size_t size, int srcW, int srcH, int dstW, int dstH,
                           VipsKernel kernel, double gap = -1) {
  VipsImage *in = vips_image_new_from_memory(src, size, srcW, srcH, 4, VIPS_FORMAT_UCHAR);
  if (!in) return false;
  VipsImage *out = nullptr;
  const double h = double(dstW) / srcW, v = double(dstH) / srcH;
  const int failed = gap < 0 ? vips_resize(in, &out, h, "vscale", v, "kernel", kernel, nullptr)
                             : vips_resize(in, &out, h, "vscale", v, "kernel", kernel, "gap", gap, nullptr);
  if (failed) {
    g_object_unref(in);
    return false;
  }
  size_t written = 0;
  void *mem = vips_image_write_to_memory(out, &written);
  const bool done = mem != nullptr;
  g_free(mem);
  g_object_unref(out);
  g_object_unref(in);
  return done;
}
