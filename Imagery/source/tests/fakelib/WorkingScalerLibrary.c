/* Stand-in for the image scaling library that does real work, for the tests
   of the scaler front and the bitmap resize: nearest-neighbour resizes of
   32-bit pixels, scale contexts for 32-bit pixels (format 30) only, and a
   record of the last bitmap call so a test can see what it was given.
   Follows the library's contract: the source region is resized by the
   factors with its corner on the destination's corner and written inside the
   destination region only. */
#include <stdint.h>
#include <stdlib.h>

#include "FakeBitmapCall.h"


static FakeBitmapCall last;
static int forcedStatus;

const FakeBitmapCall *fake_last_call(void) { return &last; }
void fake_force_status(int status) { forcedStatus = status; }

static int Nearest(int i, double factor, int count) {
  int s = (int)((i + 0.5) / factor);
  return s < count ? s : count - 1;
}

static void ResizeNearest(const uint8_t *src, long srcStride, int sw, int sh, uint8_t *dst, long dstStride,
                          int x0, int y0, int x1, int y1, double xf, double yf) {
  for (int y = y0; y < y1; ++y) {
    const uint32_t *s = (const uint32_t *)(src + srcStride * Nearest(y, yf, sh));
    uint32_t *d = (uint32_t *)(dst + dstStride * y);
    for (int x = x0; x < x1; ++x) d[x] = s[Nearest(x, xf, sw)];
  }
}

int ResizeBitmap32omp(const void *src, int srcW, int srcH, int srcX, int srcY, int srcRoiW, int srcRoiH,
                      void *dst, int dstW, int dstH, int dstX, int dstY, int dstRoiW, int dstRoiH, double xf,
                      double yf, int interpolation) {
  FakeBitmapCall c = {last.calls + 1, srcW, srcH, srcX, srcY, srcRoiW, srcRoiH, dstW, dstH, dstX, dstY,
                      dstRoiW, dstRoiH, xf, yf, interpolation, last.contextFlags};
  last = c;
  if (forcedStatus) return forcedStatus;
  if (!srcW || !srcH || !dstW || !dstH) return 1;
  if (srcX < 0 || srcY < 0 || srcRoiW <= 0 || srcRoiH <= 0 || srcX + srcRoiW > srcW || srcY + srcRoiH > srcH ||
      dstX < 0 || dstY < 0 || dstRoiW < 0 || dstRoiH < 0 || dstX + dstRoiW > dstW || dstY + dstRoiH > dstH)
    return -11;
  int x1 = (int)(srcRoiW * xf + 0.5), y1 = (int)(srcRoiH * yf + 0.5);
  if (x1 > dstX + dstRoiW) x1 = dstX + dstRoiW;
  if (y1 > dstY + dstRoiH) y1 = dstY + dstRoiH;
  const uint8_t *s = (const uint8_t *)src + ((long)srcY * srcW + srcX) * 4;
  ResizeNearest(s, (long)srcW * 4, srcRoiW, srcRoiH, dst, (long)dstW * 4, dstX, dstY, x1, y1, xf, yf);
  return 0;
}

typedef struct {
  int sw, sh, sf, dw, dh, df;
} FakeContext;

static int Served(int format) { return format == 30; }

void *tvl_getContext(int sw, int sh, int sf, int dw, int dh, int df, int flags, void *a, void *b, void *c) {
  (void)a; (void)b; (void)c;
  last.contextFlags = flags;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || !Served(sf) || !Served(df)) return NULL;
  FakeContext *ctx = malloc(sizeof(FakeContext));
  if (ctx) *ctx = (FakeContext){sw, sh, sf, dw, dh, df};
  return ctx;
}

void tvl_freeContext(void *ctx) { free(ctx); }

int tvl_scale(void *context, const uint8_t *const s[], const int ss[], int y, int h, uint8_t *const d[],
              const int ds[]) {
  (void)y; (void)h;
  const FakeContext *c = context;
  if (forcedStatus) return forcedStatus;
  if (c->sf == c->df && c->sw == c->dw && c->sh == c->dh) return 0; /* plans nothing */
  if (c->sf != 30 || c->df != 30) return -1;
  ResizeNearest(s[0], ss[0], c->sw, c->sh, d[0], ds[0], 0, 0, c->dw, c->dh, (double)c->dw / c->sw,
                (double)c->dh / c->sh);
  return 0;
}

int ResizeBitmap32(const void *s, int a, int b, int c, int d, int e, int f, void *t, int g, int h, const void *r,
                   int m) {
  (void)s; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)t; (void)g; (void)h; (void)r; (void)m;
  return 0;
}
int ResizeBitmap32WithMasterAlpha(const void *s, int a, int b, int c, int d, int e, int f, int sa, void *t,
                                  int g, int h, const void *r, int da, int m, int at) {
  (void)s; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)sa; (void)t; (void)g; (void)h;
  (void)r; (void)da; (void)m; (void)at;
  return -9;
}
int ippiFilter_bmp32(const void *s, int ss, void *d, int ds, int w, int h, const int32_t *k, int kw, int kh,
                     int ax, int ay, int div) {
  (void)s; (void)ss; (void)d; (void)ds; (void)w; (void)h; (void)k; (void)kw; (void)kh; (void)ax; (void)ay;
  (void)div;
  return 0;
}
