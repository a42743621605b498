#include "camera.h"

TCamera::TCamera(const TEdsDeviceInfo &devInfo) : FDeviceInfo(devInfo) {}

void TCamera::setPropertyUInt32(uint32_t id, uint32_t value) {
  switch (id) {
    case kEdsPropAEMode:
      FAeMode = value;
      break;
    case kEdsPropTv:
      FTv = value;
      break;
    case kEdsPropAv:
      FAv = value;
      break;
    case kEdsPropISOSpeed:
      FIso = value;
      break;
    default:
      break;
  }
}

uint32_t TCamera::getPropertyUInt32(uint32_t id) const {
  switch (id) {
    case kEdsPropAEMode:
      return FAeMode;
    case kEdsPropTv:
      return FTv;
    case kEdsPropAv:
      return FAv;
    case kEdsPropISOSpeed:
      return FIso;
    default:
      return 0xFFFFFFFFu;
  }
}

void TCamera::setPropertyString(uint32_t id, const QString &str) {
  if (id == kEdsPropProductName) FModelName = str;
}

void TCamera::getPropertyString(uint32_t id, QString &str) const {
  if (id == kEdsPropProductName) str = FModelName;
}

void TCamera::setPropertyDesc(uint32_t id, const TEdsPropertyDesc &desc) {
  switch (id) {
    case kEdsPropAEMode:
      FAeModeDesc = desc;
      break;
    case kEdsPropTv:
      FTvDesc = desc;
      break;
    case kEdsPropAv:
      FAvDesc = desc;
      break;
    case kEdsPropISOSpeed:
      FIsoDesc = desc;
      break;
    default:
      break;
  }
}

TEdsPropertyDesc TCamera::getPropertyDesc(uint32_t id) const {
  switch (id) {
    case kEdsPropAEMode:
      return FAeModeDesc;
    case kEdsPropTv:
      return FTvDesc;
    case kEdsPropAv:
      return FAvDesc;
    case kEdsPropISOSpeed:
      return FIsoDesc;
    default:
      return TEdsPropertyDesc();
  }
}
