/* Stand-in for the image scaling library in the binding tests. Each build
   answers its own marker from ResizeBitmap32omp so a test can tell which
   file was bound; FAKE_PARTIAL leaves entry points out. */
#include <stdint.h>
#include <stdlib.h>

#ifndef FAKE_MARKER
/* A build that defines FAKE_MARKER itself, say as 2, makes the resize entry points return 2;
   otherwise they return 1. */
#define FAKE_MARKER 1
#endif

void *tvl_getContext(int sw, int sh, int sf, int dw, int dh, int df, int flags, void *a, void *b, void *c) {
  (void)sw; (void)sh; (void)sf; (void)dw; (void)dh; (void)df; (void)flags; (void)a; (void)b; (void)c;
  /* One byte is enough for a distinct non-null handle, whatever the sizes and formats; nothing
     here reads it, and tvl_freeContext must release it. */
  return malloc(1);
}
void tvl_freeContext(void *ctx) { free(ctx); }
int ResizeBitmap32omp(const void *s, int a, int b, int c, int d, int e, int f, void *t, int g, int h, int i,
                      int j, int k, int l, double x, double y, int m) {
  (void)s; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)t; (void)g; (void)h; (void)i;
  (void)j; (void)k; (void)l; (void)x; (void)y; (void)m;
  /* The marker is returned without touching either bitmap, so the result identifies the build and
     says nothing about scaling. */
  return FAKE_MARKER;
}
int ResizeBitmap32(const void *s, int a, int b, int c, int d, int e, int f, void *t, int g, int h,
                   const void *r, int m) {
  (void)s; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)t; (void)g; (void)h; (void)r; (void)m;
  return FAKE_MARKER;
}
int ResizeBitmap32WithMasterAlpha(const void *s, int a, int b, int c, int d, int e, int f, int sa, void *t,
                                  int g, int h, const void *r, int da, int m, int at) {
  (void)s; (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)sa; (void)t; (void)g; (void)h;
  (void)r; (void)da; (void)m; (void)at;
  return FAKE_MARKER;
}
#ifndef FAKE_PARTIAL
/* With FAKE_PARTIAL defined, this function and ippiFilter_bmp32 are not exported, while the five
   entry points above still resolve by name. */
int tvl_scale(void *ctx, const uint8_t *const s[], const int ss[], int y, int h, uint8_t *const d[],
              const int ds[]) {
  (void)ctx; (void)s; (void)ss; (void)y; (void)h; (void)d; (void)ds;
  /* Always 0, not the marker, and the destination planes stay as they were. */
  return 0;
}
int ippiFilter_bmp32(const void *s, int ss, void *d, int ds, int w, int h, const int32_t *k, int kw, int kh,
                     int ax, int ay, int div) {
  (void)s; (void)ss; (void)d; (void)ds; (void)w; (void)h; (void)k; (void)kw; (void)kh; (void)ax; (void)ay;
  (void)div;
  /* Carries the same marker as the resize functions; the kernel and divisor are ignored. */
  return FAKE_MARKER;
}
#endif
