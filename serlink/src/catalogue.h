// The fixed catalogue of instrument types: names, reply times, channels, command sets and
// forms, error texts and protocol. Built once when the library loads; read-only afterwards,
// so any thread may read it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace serlink {

enum class ProtocolKind : uint8_t { kText = 0, kRegister = 1 };

struct CommandForm {
  uint8_t request = 0;
  uint8_t answer = 0;
};

// One catalogue entry. Texts are CP1251 bytes.
struct TDeviceInfo {
  uint16_t TypeCode = 0;
  std::string Name;
  uint16_t ReplyTime = 0;  // ms
  uint16_t ChannelCount = 0;
  uint16_t ExtraCount = 0;
  std::string ChannelMap;
  std::bitset<256> Commands;
  std::array<CommandForm, 256> CommandForms{};
  std::bitset<256> ErrorCodes;
  std::array<std::string, 256> ErrorTexts;
  ProtocolKind Protocol = ProtocolKind::kText;
};

// All 58 entries in ascending order of type code.
const std::vector<TDeviceInfo>& Catalogue();

// nullptr when the type code or name is not in the catalogue. Names compare byte for byte.
const TDeviceInfo* FindDeviceByType(uint16_t typeCode);
const TDeviceInfo* FindDeviceByName(const std::string& name);

}  // namespace serlink
