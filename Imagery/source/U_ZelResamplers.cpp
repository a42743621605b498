/*
 * Evaluates the interpolation kernels and creates them by index. A bank build calls Filter with a
 * signed distance in source pixels; the windowed kernels share one Filter that multiplies a sinc
 * by the Window of the derived class. Filter only reads the coefficients, so they must be set
 * before a build starts. CreateKernel goes through a table whose order defines the class indexes.
 */
#include "U_ZelResamplers.h"

#include <cmath>
#include <cstdio>
#include <numbers>

// The kernels compute in single precision (bank builds evaluate them tens of
// thousands of times; the weights are normalised and rounded to 14 bits).
namespace {

constexpr double kPi = std::numbers::pi;

float Sinc(float v) {
  // At zero the quotient would be 0/0, a NaN that would spread into the weights; 1 is the limit.
  if (v == 0) return 1;
  const float x = float(kPi) * v;
  return std::sin(x) / x;
}

std::string FormatName(const char *Format, double A, double B = 0) {
  char text[96];
  std::snprintf(text, sizeof(text), Format, A, B);  // the user's decimal separator
  return text;
}

}  // namespace

// Both edges count, so a sample exactly halfway between two source pixels takes both.
float TZelBoxKernel::Filter(float Value) const {
  return (Value >= -0.5f && Value <= 0.5f) ? 1.0f : 0.0f;
}

float TZelLinearKernel::Filter(float Value) const {
  if (Value < -1) return 0;
  if (Value < 0) return 1 + Value;
  if (Value < 1) return 1 - Value;
  return 0;
}

float TZelCosineKernel::Filter(float Value) const {
  if (std::fabs(Value) >= 1) return 0;
  return float((std::cos(kPi * double(Value)) + 1) / 2);
}

// The pieces meet at 1/6 when the distance is 1. The centre is 2/3, so even an unshifted sample
// mixes in its neighbours: 1/6 + 2/3 + 1/6 = 1.
float TZelSplineKernel::Filter(float Value) const {
  const float a = std::fabs(Value);
  if (a < 1) {
    const float a2 = a * a;
    return a2 * a / 2 - a2 + 2.0f / 3;
  }
  if (a < 2) {
    const float t = 2 - a;
    return t * t * t / 6;
  }
  return 0;
}

float TZelMitchellKernel::Filter(float Value) const {
  const float a = std::fabs(Value);
  const float a2 = a * a, a3 = a2 * a;
  if (a < 1) return (7 * a3 - 12 * a2 + 16.0f / 3) / 6;
  if (a < 2) return (-(7.0f / 3) * a3 + 12 * a2 - 20 * a + 32.0f / 3) / 6;
  return 0;
}

std::string TZelCubicKernel::GetName() const {
  return FormatName("Bicubic Coeff = %.1f", FCoeff);
}

// Gives 1 at zero and 0 at distances 1 and 2 for any coefficient, so unshifted samples keep their
// value. With -0.5, distance 1.5 gives -0.0625.
float TZelCubicKernel::Filter(float Value) const {
  const float a = std::fabs(Value);
  const float a2 = a * a, a3 = a2 * a, c = FCoeff;
  if (a < 1) return (c + 2) * a3 - (c + 3) * a2 + 1;
  if (a < 2) return c * (a3 - 5 * a2 + 8 * a - 4);
  return 0;
}

std::string TZelHermiteKernel::GetName() const {
  return FormatName("Hermite, Biais %.1f, Tension %.1f", FBias, FTension);
}

float TZelHermiteKernel::Filter(float Value) const {
  const float m = (1 - FTension) / 2;
  const float m0 = m * (1 + FBias), m1 = m * (1 - FBias);
  // The floor picks one of four unit segments and u is the position inside it: -0.5 gives n = -1,
  // u = 0.5. The sign must stay, since a nonzero bias makes the curve asymmetric.
  const float n = std::floor(Value);
  const float u = Value - n;
  const float u2 = u * u, u3 = u2 * u;
  const float h00 = 2 * u3 - 3 * u2 + 1, h01 = 3 * u2 - 2 * u3;
  const float h10 = u3 - 2 * u2 + u, h11 = u3 - u2;
  if (n == -2) return m1 * h11;
  if (n == -1) return h01 + m1 * h10 + (m0 - m1) * h11;
  if (n == 0) return h00 + (m0 - m1) * h10 - m0 * h11;
  if (n == 1) return -m0 * h10;
  return 0;
}

float TZelWindowedSincKernel::Filter(float Value) const {
  const float a = std::fabs(Value);
  // Also keeps a zero width from reaching the division in Window.
  if (a >= FWidth) return 0;
  return Sinc(a) * Window(a);
}

float TZelLanczosKernel::Window(float Value) const {
  return Sinc(Value / FWidth);
}

// Falls to one half at the square root of FSigma, not at FSigma itself.
float TZelGaussianKernel::Window(float Value) const {
  return float(std::exp2(-double(Value) * Value / FSigma));
}

float TZelBlackmanKernel::Window(float Value) const {
  const double x = kPi * Value / FWidth;
  return float(0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2 * x));
}

float TZelHannKernel::Window(float Value) const {
  return float(0.5 + 0.5 * std::cos(kPi * Value / FWidth));
}

float TZelHammingKernel::Window(float Value) const {
  return float(0.54 + 0.46 * std::cos(kPi * Value / FWidth));
}

float TZELSinshKernel::Filter(float Value) const {
  if (Value == 0) return 1;
  const double x = kPi * double(Value);
  return float(std::sin(x) * FCoeff / std::sinh(x * FCoeff));
}

namespace {
template <class T>
std::unique_ptr<TZelKernelBase> Make() {
  return std::make_unique<T>();
}
}  // namespace

// Reordering changes what existing indexes create. An entry short of the count would be a null
// pointer that CreateKernel calls.
const std::array<TZelKernelFactory, kKernelClassCount> KernelClasses = {
    Make<TZelBoxKernel>,     Make<TZelFastBoxKernel>, Make<TZelLinearKernel>,   Make<TZelFastLinearKernel>,
    Make<TZelCosineKernel>,  Make<TZelSplineKernel>,  Make<TZelMitchellKernel>, Make<TZelCubicKernel>,
    Make<TZelHermiteKernel>, Make<TZelLanczosKernel>, Make<TZelGaussianKernel>, Make<TZelBlackmanKernel>,
    Make<TZelHannKernel>,    Make<TZelHammingKernel>, Make<TZELSinshKernel>};

std::unique_ptr<TZelKernelBase> CreateKernel(int Index) {
  if (Index < 0 || Index >= kKernelClassCount) return nullptr;
  return KernelClasses[size_t(Index)]();
}
