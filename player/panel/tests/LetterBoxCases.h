#pragma once
// Panel shapes and the letter-boxed picture area each must get.
struct TLetterBoxCase {
  int w, h;
  float aspect;
  int x, y, vw, vh;
};

inline constexpr TLetterBoxCase LETTER_BOX_CASES[] = {
    {800, 480, 4.0f / 3.0f, 80, 0, 640, 480},
    {640, 600, 4.0f / 3.0f, 0, 60, 640, 480},
    {640, 601, 4.0f / 3.0f, 0, 60, 640, 480},  // an odd margin: 60 rows above, 61 below
    {640, 480, 4.0f / 3.0f, 0, 0, 640, 480},
    {800, 480, 0.0f, 400, 0, 1, 480},    // aspect 0: one pixel wide
    {800, 480, -1.0f, 0, 0, 800, 480},   // negative: the whole panel
    {1920, 1080, 1.0f, 420, 0, 1080, 1080},
};
