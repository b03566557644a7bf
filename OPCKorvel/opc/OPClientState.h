// What the bridge window decides without a widget: the interlocks of its three options, the
// buttons per connection state, the "DA Support" text of the server selection, and the rows the
// reader thread changed, gathered so that the window thread redraws each once per pass. (The
// translate option's effect on the panel is the bridge's: TOPClient::ChannelsTranslateChanged.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

// OPClientAdjustAutoload, OPCClientAutoStart, OPChannelsTranslate as the window's boxes show them.
struct TOPClientOptions {
  bool AutoLoadLastServPar = false;
  bool AutoStartOPCClient = false;
  bool OPCChannelTranslate = false;
  bool operator==(const TOPClientOptions&) const = default;
};

// A connect at start needs the server of the last run: ticking the auto-connect ticks the
// auto-load, unticking the auto-load unticks the auto-connect.
void AutoStartOPCClientClicked(TOPClientOptions& o, bool checked);
void AutoLoadLastServParClicked(TOPClientOptions& o, bool checked);

struct TOPClientButtons {
  bool Connect, Disconnect, Browse;
  bool operator==(const TOPClientButtons&) const = default;
};
TOPClientButtons ButtonsFor(bool connected);

// The Data Access versions a server supports, by the category flags of platform/server_locate:
// "1.0", "2.0", "1.0, 2.0", or empty.
std::string DaSupportText(uint32_t categories);

// Rows changed by the reader thread, waiting for the window thread. Thread-safe.
class TChangedRows {
 public:
  // True for the first row since the last Take(): only then must the window be woken.
  bool Mark(size_t row);
  // Every marked row once, in the order first marked.
  std::vector<size_t> Take();

 private:
  std::mutex mu_;
  std::vector<size_t> rows_;
  std::vector<bool> marked_;
};

}  // namespace korvel
