// Catalogue type codes that the programs treat apart from the ordinary catalogue instruments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serlink {

// 17 and 30 are shared with catalogue models polled the ordinary way: more than 10 channel
// nodes make the instrument a Tavik meter, read as a whole.
constexpr uint8_t kTypeTavik40 = 17;
constexpr uint8_t kTypeTavik18 = 30;
constexpr uint8_t kTypeBlockMeter = 46;  // reads its channels as one block; has a clock
constexpr uint8_t kTypeRegisterTriple = 71;

// The block meter's command 37 reads block "0000F<b>", b below kBlockMeterBlocks: the entries of
// kBlockMeterBlockChannels channels, each a status byte and a value in hex digits.
constexpr size_t kBlockMeterBlocks = 8;
constexpr size_t kBlockMeterBlockChannels = 12;
constexpr size_t kBlockMeterEntryLength = 10;  // register readings: function 3, 3 registers

}  // namespace serlink
