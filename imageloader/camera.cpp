/*
 * Maps property ids to the camera's fields: one template picks the field for values and choices
 * alike, so both keep the same ids.
 */
#include "camera.h"

namespace {

// Which of the four kept fields (values or choices) holds property id; null
// for any other id.
template <class T>
T *ShootingProperty(uint32_t id, T &aeMode, T &tv, T &av, T &iso) {
  // The references share one type, so the compiler cannot catch a swap: callers pass Tv before Av,
  // though the class declares FAv first.
  switch (id) {
    case kEdsPropAEMode:
      return &aeMode;
    case kEdsPropTv:
      return &tv;
    case kEdsPropAv:
      return &av;
    case kEdsPropISOSpeed:
      return &iso;
    default:
      return nullptr;
  }
}

}  // namespace

TCamera::TCamera(const TEdsDeviceInfo &devInfo) : FDeviceInfo(devInfo) {}

void TCamera::setPropertyUInt32(uint32_t id, uint32_t value) {
  if (uint32_t *field = ShootingProperty(id, FAeMode, FTv, FAv, FIso)) *field = value;
}

uint32_t TCamera::getPropertyUInt32(uint32_t id) const {
  const uint32_t *field = ShootingProperty(id, FAeMode, FTv, FAv, FIso);
  // A kept property not yet set reads 0, which tells it from an unkept id.
  return field ? *field : 0xFFFFFFFFu;
}

void TCamera::setPropertyString(uint32_t id, const QString &str) {
  if (id == kEdsPropProductName) FModelName = str;
}

void TCamera::getPropertyString(uint32_t id, QString &str) const {
  // For any other id the caller's string stays as it was, not cleared.
  if (id == kEdsPropProductName) str = FModelName;
}

void TCamera::setPropertyDesc(uint32_t id, const TEdsPropertyDesc &desc) {
  if (TEdsPropertyDesc *field = ShootingProperty(id, FAeModeDesc, FTvDesc, FAvDesc, FIsoDesc)) *field = desc;
}

TEdsPropertyDesc TCamera::getPropertyDesc(uint32_t id) const {
  const TEdsPropertyDesc *field = ShootingProperty(id, FAeModeDesc, FTvDesc, FAvDesc, FIsoDesc);
  return field ? *field : TEdsPropertyDesc();
}
