#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/serial_device.h"

namespace platform {

bool OpenPtyPair(PtyPair* pair, std::string* error) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    if (error) *error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  // Raw from the start: bytes that arrive before a port opens must not be echoed back.
  termios tio{};
  if (::tcgetattr(slave, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
  }
  pair->master = master;
  pair->slave = slave;
  pair->slavePath = name;
  return true;
}

void ClosePtyPair(PtyPair* pair) {
  if (pair->master >= 0) ::close(pair->master);
  if (pair->slave >= 0) ::close(pair->slave);
  pair->master = pair->slave = -1;
}

}  // namespace platform
