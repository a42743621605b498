#pragma once
// What the program knows of the connected camera: its device information
// and the last values and choices read of the four shooting properties
// (exposure mode, aperture, shutter speed, ISO). Filled by TAppMaster.
//
// Thread contract: GUI thread only.

#include <QString>
#include <cstdint>

#include "EDSDKApi.h"

class TCamera {
 public:
  explicit TCamera(const TEdsDeviceInfo &devInfo);

  void getModelName(QString &name) const { name = FDeviceInfo.DeviceDescription; }
  const TEdsDeviceInfo &DeviceInfo() const { return FDeviceInfo; }

  // Only the four shooting properties are kept; other ids are ignored and
  // read back as all bits set.
  void setPropertyUInt32(uint32_t id, uint32_t value);
  uint32_t getPropertyUInt32(uint32_t id) const;
  // Only the product name (id 2) is kept.
  void setPropertyString(uint32_t id, const QString &str);
  void getPropertyString(uint32_t id, QString &str) const;
  // Only the four shooting properties are kept; other ids read back empty.
  void setPropertyDesc(uint32_t id, const TEdsPropertyDesc &desc);
  TEdsPropertyDesc getPropertyDesc(uint32_t id) const;

  uint32_t AEMode() const { return FAeMode; }
  void setAEMode(uint32_t v) { FAeMode = v; }
  uint32_t Av() const { return FAv; }
  void setAv(uint32_t v) { FAv = v; }
  uint32_t Tv() const { return FTv; }
  void setTv(uint32_t v) { FTv = v; }
  uint32_t Iso() const { return FIso; }
  void setIso(uint32_t v) { FIso = v; }

 private:
  TEdsDeviceInfo FDeviceInfo;
  QString FModelName;
  uint32_t FAeMode = 0;
  uint32_t FAv = 0;
  uint32_t FTv = 0;
  uint32_t FIso = 0;
  TEdsPropertyDesc FAeModeDesc;
  TEdsPropertyDesc FAvDesc;
  TEdsPropertyDesc FTvDesc;
  TEdsPropertyDesc FIsoDesc;
};
