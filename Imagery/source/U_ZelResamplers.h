#pragma once
// The interpolation kernels and the resampler context that scales one picture
// rectangle into another with them.

#include <array>
#include <memory>

#include "U_ZelResampleBase.h"

class TZelBoxKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Box"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelBoxKernel"; }
};

class TZelFastBoxKernel : public TZelBoxKernel {
 public:
  TZelFastBoxKernel() { FWidth_Clip = 1; }
  std::string GetName() const override { return "Point"; }
  const char *ClassName() const override { return "TZelFastBoxKernel"; }
};

class TZelLinearKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Bilinear"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelLinearKernel"; }
};

class TZelFastLinearKernel : public TZelLinearKernel {
 public:
  TZelFastLinearKernel() { FWidth_Clip = 2; }
  std::string GetName() const override { return "Fast bilinear"; }
  const char *ClassName() const override { return "TZelFastLinearKernel"; }
};

class TZelCosineKernel : public TZelKernelBase {
 public:
  float GetWidth() const override { return 1; }
  std::string GetName() const override { return "Cosine"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelCosineKernel"; }
};

class TZelSplineKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "B Spline"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelSplineKernel"; }
};

class TZelMitchellKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override { return "Mitchell"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelMitchellKernel"; }
};

class TZelCubicKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelCubicKernel"; }
  float Coeff() const { return FCoeff; }
  void SetCoeff(float Value) { FCoeff = Value; }
  int ParameterCount() const override { return 1; }
  const char *ParameterName(int) const override { return "Coeff"; }
  float GetParameter(int) const override { return FCoeff; }
  void SetParameter(int, float Value) override { SetCoeff(Value); }

 private:
  float FCoeff = -0.5f;
};

class TZelHermiteKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return 2; }
  std::string GetName() const override;
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZelHermiteKernel"; }
  float Bias() const { return FBias; }
  float Tension() const { return FTension; }
  void SetBias(float Value) { FBias = Value; }
  void SetTension(float Value) { FTension = Value; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Bias" : "Tension"; }
  float GetParameter(int i) const override { return i == 0 ? FBias : FTension; }
  void SetParameter(int i, float Value) override { i == 0 ? SetBias(Value) : SetTension(Value); }

 private:
  float FBias = 0;
  float FTension = 0;
};

// Sinc times a window, cut off at Width (at most 4).
class TZelWindowedSincKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return FWidth; }
  float Filter(float Value) const override;
  virtual float Window(float Value) const = 0;
  void SetWidth(float Value) { FWidth = Value < 4 ? Value : 4; }
  int ParameterCount() const override { return 1; }
  const char *ParameterName(int) const override { return "Width"; }
  float GetParameter(int) const override { return FWidth; }
  void SetParameter(int, float Value) override { SetWidth(Value); }

 protected:
  float FWidth = 3;
};

class TZelLanczosKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Lanczos"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelLanczosKernel"; }
};

class TZelGaussianKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Gaussian"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelGaussianKernel"; }
  float Sigma() const { return FSigma; }
  void SetSigma(float Value) { FSigma = Value; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Sigma" : "Width"; }
  float GetParameter(int i) const override { return i == 0 ? FSigma : FWidth; }
  void SetParameter(int i, float Value) override { i == 0 ? SetSigma(Value) : SetWidth(Value); }

 private:
  float FSigma = 1.33f;
};

class TZelBlackmanKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Blackman"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelBlackmanKernel"; }
};

class TZelHannKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Hann"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelHannKernel"; }
};

class TZelHammingKernel : public TZelWindowedSincKernel {
 public:
  std::string GetName() const override { return "Hamming"; }
  float Window(float Value) const override;
  const char *ClassName() const override { return "TZelHammingKernel"; }
};

// sin(pi x) k / sinh(pi k x); no cut-off of its own (the bank window cuts it).
class TZELSinshKernel : public TZelKernelBase {
 public:
  bool GetRange_Check() const override { return true; }
  float GetWidth() const override { return FWidth; }
  std::string GetName() const override { return "Sinh"; }
  float Filter(float Value) const override;
  const char *ClassName() const override { return "TZELSinshKernel"; }
  void SetWidth(float Value) { FWidth = Value; }
  void SetCoeff(float Value) { FCoeff = Value; }
  float Coeff() const { return FCoeff; }
  int ParameterCount() const override { return 2; }
  const char *ParameterName(int i) const override { return i == 0 ? "Coeff" : "Width"; }
  float GetParameter(int i) const override { return i == 0 ? FCoeff : GetWidth(); }
  void SetParameter(int i, float Value) override { i == 0 ? SetCoeff(Value) : SetWidth(Value); }

 private:
  float FWidth = 3;
  float FCoeff = 0.5f;
};

// The kernel classes by index (the own-kernel rows of the scaler front).
using TZelKernelFactory = std::unique_ptr<TZelKernelBase> (*)();
constexpr int kKernelClassCount = 15;
extern const std::array<TZelKernelFactory, kKernelClassCount> KernelClasses;
// A new kernel of class Index, or nullptr when Index is out of range.
std::unique_ptr<TZelKernelBase> CreateKernel(int Index);
