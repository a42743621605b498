/* The plug-in interface of the two optional correction libraries the viewer
 * loads at run time: the automatic correction kit
 * (libPerfectlyClearComprehensive.so) and the red-eye library (libRedEye.so).
 *
 * Plain C, the platform's own calling convention (System V on x86-64), so a
 * library built for this interface links with any compiler. Addresses are
 * pointer-sized; every other field keeps its 32-bit width. Pixels are 32-bit
 * blue-green-red-alpha in memory, top line first, lines `stride` bytes
 * apart (the viewer's lines are 64-byte aligned, so stride may exceed
 * width * 4).
 *
 * Both entries correct the pixels in place and answer 0 when they did; any
 * other answer means the picture is to be taken as not corrected.
 *
 * Thread contract: the viewer serialises its calls into each library (one
 * call at a time per library). */
#ifndef ZEL_CORRECTION_ADDON_ABI_H
#define ZEL_CORRECTION_ADDON_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_ADDON_OK 0

/* The picture as the correction kit takes it. */
typedef struct ZelPcImage {
  int32_t width;
  int32_t height;
  int32_t stride;        /* bytes from one line to the next */
  int32_t bytesPerPixel; /* 4 */
  uint8_t *red;          /* the red byte of the first pixel (pixels + 2) */
  uint8_t *green;        /* its green byte (pixels + 1) */
  uint8_t *blue;         /* its blue byte (pixels + 0) */
  uint8_t *pixels;       /* the first pixel */
} ZelPcImage;

/* s1 ... s18 at their widths; s6 points to a 32-bit integer. */
typedef int32_t (*ZelPerfectlyClearComprehensiveFn)(ZelPcImage *image, uint8_t s1, int32_t s2, uint8_t s3,
                                                    uint8_t s4, int32_t s5, int32_t *s6, uint8_t s7, int32_t s8,
                                                    uint8_t s9, float s10, uint8_t s11, int32_t s12, int32_t s13,
                                                    uint8_t s14, float s15, uint8_t s16, uint8_t s17, int32_t s18);
typedef void (*ZelReleasePCLibComprehensiveFn)(void);

#define ZEL_REDEYE_FORMAT_BGRA32 0x2004

/* The picture as the red-eye library takes it. */
typedef struct ZelRedEyeImage {
  int32_t size; /* sizeof(ZelRedEyeImage) */
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t format; /* ZEL_REDEYE_FORMAT_BGRA32 */
  uint8_t *pixels;
  int32_t reserved[4]; /* 0 */
} ZelRedEyeImage;

/* Inclusive pixel rectangle. */
typedef struct ZelRedEyeRect {
  int32_t left, top, right, bottom;
} ZelRedEyeRect;

typedef int32_t (*ZelReCorrectAutoFn)(ZelRedEyeImage *image, ZelRedEyeRect *rect, int32_t i1, int32_t i2,
                                      int32_t i3, int32_t i4);

#ifdef __cplusplus
}

static_assert(sizeof(void *) == 8, "the add-on interface is laid out for 64-bit pointers");
static_assert(offsetof(ZelPcImage, bytesPerPixel) == 12 && offsetof(ZelPcImage, red) == 16 &&
                  offsetof(ZelPcImage, green) == 24 && offsetof(ZelPcImage, blue) == 32 &&
                  offsetof(ZelPcImage, pixels) == 40 && sizeof(ZelPcImage) == 48,
              "ZelPcImage layout");
static_assert(offsetof(ZelRedEyeImage, format) == 16 && offsetof(ZelRedEyeImage, pixels) == 24 &&
                  offsetof(ZelRedEyeImage, reserved) == 32 && sizeof(ZelRedEyeImage) == 48,
              "ZelRedEyeImage layout");
static_assert(sizeof(ZelRedEyeRect) == 16, "ZelRedEyeRect layout");
#endif

#endif
