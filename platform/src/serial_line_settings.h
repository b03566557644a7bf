// termios2 access, apart from <termios.h>, whose definitions clash with <asm/termbits.h>.
#pragma once

#include "platform/serial_device.h"

namespace platform::detail {

bool ReadLineSettings(int fd, LineSettings* settings);
// Raw 8-bit line at any rate: no flow control, no character processing, RTS on, DTR off.
bool WriteLineSettings(int fd, const LineSettings& settings);

}  // namespace platform::detail
