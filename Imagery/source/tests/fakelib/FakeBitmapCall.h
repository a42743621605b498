/* What the working stand-in of the image scaling library records of its
   last bitmap call; shared by the library (C) and the tests (C++). */
#ifndef FAKE_BITMAP_CALL_H
#define FAKE_BITMAP_CALL_H

typedef struct {
  int calls;
  int srcW, srcH, srcX, srcY, srcRoiW, srcRoiH;
  int dstW, dstH, dstX, dstY, dstRoiW, dstRoiH;
  double xFactor, yFactor;
  int interpolation;
  int contextFlags; /* flags of the last tvl_getContext */
} FakeBitmapCall;

#endif
