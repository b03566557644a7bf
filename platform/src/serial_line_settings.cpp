/*
 * Converts LineSettings to and from the kernel's termios2 through the TCGETS2 and TCSETS2 ioctls;
 * BOTHER lets the baud rate be any number instead of a fixed speed constant.
 */
#include "serial_line_settings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform::detail {

bool ReadLineSettings(int fd, LineSettings* settings) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Only the output speed is reported.
  settings->baudRate = tio.c_ospeed;
  switch (tio.c_cflag & CSIZE) {
    case CS5: settings->dataBits = 5; break;
    case CS6: settings->dataBits = 6; break;
    case CS7: settings->dataBits = 7; break;
    default: settings->dataBits = 8; break;
  }
  if (!(tio.c_cflag & PARENB)) {
    settings->parity = kParityNone;
  } else if (tio.c_cflag & CMSPAR) {
    settings->parity = (tio.c_cflag & PARODD) ? kParityMark : kParitySpace;
  } else {
    settings->parity = (tio.c_cflag & PARODD) ? kParityOdd : kParityEven;
  }
  settings->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 1;
  return true;
}

bool WriteLineSettings(int fd, const LineSettings& settings) {
  struct termios2 tio {};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return false;
  // Flags are replaced, not edited, so nothing from the device's earlier settings carries over in
  // them.
  tio.c_iflag = IGNBRK;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  // BOTHER shifted by IBSHIFT takes the input speed from c_ispeed as well.
  tio.c_cflag = CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  switch (settings.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  switch (settings.parity) {
    case kParityOdd: tio.c_cflag |= PARENB | PARODD; break;
    case kParityEven: tio.c_cflag |= PARENB; break;
    case kParityMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kParitySpace: tio.c_cflag |= PARENB | CMSPAR; break;
    // An unknown parity value writes no parity.
    default: break;
  }
  // Any value other than 2 gives one stop bit.
  if (settings.stopBits == 2) tio.c_cflag |= CSTOPB;
  tio.c_ispeed = settings.baudRate;
  tio.c_ospeed = settings.baudRate;
  for (auto& c : tio.c_cc) c = 0;
  tio.c_cc[VMIN] = 1;  // the descriptor is non-blocking and reads are bounded by poll()
  if (::ioctl(fd, TCSETS2, &tio) != 0) return false;
  // Modem lines: pseudo-terminals have none, so a refusal here is not a failure.
  int rts = TIOCM_RTS;
  int dtr = TIOCM_DTR;
  (void)::ioctl(fd, TIOCMBIS, &rts);
  (void)::ioctl(fd, TIOCMBIC, &dtr);
  return true;
}

}  // namespace platform::detail
