#include "quality_u.h"

#include <cstdio>

#include "opcua/status_codes.h"

namespace opcprobe {

namespace st = opcua::status;

int StatusToQuality(uint32_t status) {
  int quality;
  switch (status & 0xFFFF0000u) {
    case st::Good: quality = 0xC0; break;
    case st::GoodLocalOverride: quality = 0xD8; break;
    case st::UncertainLastUsableValue:
    case st::UncertainNoCommunicationLastUsableValue: quality = 0x44; break;
    case st::UncertainSensorNotAccurate: quality = 0x50; break;
    case st::UncertainEngineeringUnitsExceeded: quality = 0x54; break;
    case st::UncertainSubNormal: quality = 0x58; break;
    case st::BadConfigurationError: quality = 0x04; break;
    case st::BadNotConnected: quality = 0x08; break;
    case st::BadDeviceFailure: quality = 0x0C; break;
    case st::BadSensorFailure: quality = 0x10; break;
    case st::BadNoCommunication: quality = 0x18; break;
    case st::BadOutOfService: quality = 0x1C; break;
    case st::BadWaitingForInitialData: quality = 0x20; break;
    default: quality = (status & 0x80000000u) ? 0x00 : (status & 0x40000000u) ? 0x40 : 0xC0;
  }
  if ((status & 0x0C00u) == 0x0400u) quality |= static_cast<int>((status >> 8) & 0x03u);
  return quality;
}

const char* QualityText(int quality) { return quality == kQualityGood ? "good" : "bad"; }

std::string StatusName(uint32_t status) {
  if (const char* name = st::name(status)) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", status);
  return buf;
}

std::string ValueText(const opcua::Variant& value) {
  if (value.isEmpty()) return "";
  if (const auto* s = value.get<opcua::String>()) return *s;
  if (const auto* t = value.get<opcua::LocalizedText>()) return t->text;
  return opcua::toText(value);
}

}  // namespace opcprobe
