// A value's OPC UA StatusCode as the DA quality word the inspector shows, and the value and its
// status as texts.
#pragma once

#include <cstdint>
#include <string>

#include "opcua/item_server.h"
#include "opcua/types.h"

namespace opcprobe {

inline constexpr int kQualityGood = 192;

// The DA quality word of a StatusCode (see opcua::StatusToQuality).
using opcua::StatusToQuality;

// "good" for exactly 192, "bad" for every other word (216, good with local override, too).
const char* QualityText(int quality);

// For a tool tip: the StatusCode's symbolic name ("BadDeviceFailure"), or its number when the
// name is unknown.
std::string StatusName(uint32_t status);

// A value as the item table shows it: numbers in full, texts without quotes, true/false,
// DateTime in ISO 8601 UTC; an empty value as an empty text.
std::string ValueText(const opcua::Variant& value);

}  // namespace opcprobe
