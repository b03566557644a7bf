// A value's OPC UA StatusCode as the DA quality word the inspector shows, and the value and its
// status as texts.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/types.h"

namespace opcprobe {

inline constexpr int kQualityGood = 192;

// The DA quality word of a StatusCode, by the usual COM interop mapping: Good 0xC0,
// GoodLocalOverride 0xD8; Uncertain 0x40 and its sub-codes LastUsableValue 0x44,
// SensorNotAccurate 0x50, EngineeringUnitsExceeded 0x54, SubNormal 0x58; Bad 0x00 and
// ConfigurationError 0x04, NotConnected 0x08, DeviceFailure 0x0C, SensorFailure 0x10,
// NoCommunication 0x18, OutOfService 0x1C, WaitingForInitialData 0x20. Other sub-codes give
// their severity's plain word. Limit bits (valid with InfoType DataValue) become the low two.
int StatusToQuality(uint32_t status);

// "good" for exactly 192, "bad" for every other word (216, good with local override, too).
const char* QualityText(int quality);

// For a tool tip: the StatusCode's symbolic name ("BadDeviceFailure"), or its number when the
// name is unknown.
std::string StatusName(uint32_t status);

// A value as the item table shows it: numbers in full, texts without quotes, true/false,
// DateTime in ISO 8601 UTC; an empty value as an empty text.
std::string ValueText(const opcua::Variant& value);

}  // namespace opcprobe
