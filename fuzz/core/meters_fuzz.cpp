// Answers of the multichannel meters as the line delivers them, through the meters' own
// reads: the Tavik-40 (type 17), the Tavik-18 (type 30) and the block meter (type 46).
//
// Input: byte 0 chooses the meter (bits 0-1), whether a Tavik answer is framed as a good
// parcel (bit 2: checksum and carriage return added) and chRepCount (bits 3-4); byte 1 the
// number of channels; byte 2 which channels are checked; the rest is the answer, for the
// block meter the data of one answer per block, blocks separated by "\n". Block answers are
// always framed: a failed block read pauses 50 ms, and the framing itself is serlink's, fuzzed
// on its own.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "editor/itemslib_u.h"
#include "fake_link.h"
#include "network/chan_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/multimeter_u.h"
#include "network/net_tree.h"
#include "network/net_u.h"
#include "network/options_u.h"
#include "network/sl_api.h"

namespace {


constexpr uint8_t kAddress = 5;
constexpr size_t kMaxAnswer = 1000;    // well within serlink's parcel buffer
constexpr size_t kMaxBlockData = 240;  // a parcel's checksum covers at most 249 characters

// "!" body CRC CR over the bytes as they are (AnswerParcel would take them for UTF-8).
std::string AnswerParcel(const std::string& body) {
  std::vector<char> crc(korvel::kSlBufferSize, '\0');
  char* p = crc.data();
  korvel::Sl().ASCIICRCWord(("!" + body).c_str(), &p);
  crc.back() = '\0';
  return "!" + body + crc.data() + "\r";
}

std::string TavikParcel(const std::string& body) {
  std::string sum;
  korvel::ByteSumChecksum("!" + body, &sum);
  return "!" + body + sum + "\r";
}

// What a framed answer cannot hold: it would end the parcel early or make it an error report.
std::string WithoutFraming(std::string_view text, std::string_view framing) {
  std::string out;
  for (const char c : text) {
    if (framing.find(c) == std::string_view::npos) out += c;
  }
  return out.substr(0, kMaxAnswer);
}

bool KnownQuality(int q) {
  return q == korvel::kQualityGood || q == korvel::kQualityOutOfService ||
         q == korvel::kQualitySensorFailure || q == korvel::kQualityDeviceFailure ||
         q == korvel::kQualityNotConnected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint8_t kTypes[] = {17, 30, 46, 46};
  const uint8_t type = kTypes[data[0] & 3];
  const bool framed = data[0] & 4;
  const std::string_view answer(reinterpret_cast<const char*>(data + 3), size - 3);

  korvel::testing::ScopedFakeLine fake;
  korvel::Options().Reset();
  korvel::Options().chSync = false;
  korvel::Options().chRepCount = 1 + ((data[0] >> 3) & 3);

  // One port for the whole run: every port draws a lock name of its own, which would make
  // each input leave an entry behind (and the leak check scan after every input).
  static korvel::NetTree tree;
  static korvel::TreeNode* devNode = [] {
    korvel::TreeNode* net = tree.AddChild(nullptr);
    net->SetData(std::make_shared<korvel::TNet>());
    return korvel::AddDeviceNode(tree, korvel::AddPortNode(tree, net));
  }();
  tree.DeleteChildren(devNode);
  auto dev = devNode->DataAs<korvel::TDev>();
  dev->SetDeviceType(type);
  dev->SetAddress(kAddress);
  dev->SetCheckState(1);
  dev->SetFailCount(0);
  const size_t channels = 1 + data[1] % 96;
  for (size_t i = 0; i < channels; ++i) {
    auto chan = korvel::AddChannelNode(tree, devNode)->DataAs<korvel::TChan>();
    chan->BindToInstrument(dev.get());
    chan->SetNumber(static_cast<uint16_t>(i));
    chan->SetCheckState((data[2] >> (i % 8)) & 1);
  }
  tree.Child(devNode, 0)->DataAs<korvel::TChan>()->SetNextPoll(korvel::Now());

  korvel::testing::FakeLine& line = fake.line();
  korvel::PassReport report;
  if (type == 46) {
    // One answer per block read, so that no read waits for an answer that never comes.
    std::string_view rest = answer;
    for (size_t b = 0; b * 12 < channels; ++b) {
      const size_t end = rest.find('\n');
      const std::string_view block = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::string data = WithoutFraming(block, std::string_view("\r!:;$\0", 6));
      const std::string parcel = AnswerParcel(std::to_string(kAddress) + ";" +
                                              data.substr(0, kMaxBlockData) + ";");
      for (int attempt = 0; attempt < korvel::Options().RepCount(); ++attempt) {
        line.answers.push_back({0, parcel});
      }
    }
    korvel::ReadBlockMeter(devNode, &report);
  } else {
    const std::string parcel =
        framed ? TavikParcel(WithoutFraming(answer, std::string_view("\r!\0", 3)))
               : std::string(answer.substr(0, kMaxAnswer));
    line.answers.push_back({0, parcel});
    korvel::ReadTavikMeter(devNode, &report);
  }

  for (const auto& node : tree.Children(devNode)) {
    const auto chan = node->DataAs<korvel::TChan>();
    if (!KnownQuality(chan->Quality())) std::abort();
    // The block meter's floats have no special values.
    if (type == 46 && chan->Quality() == korvel::kQualityGood && !std::isfinite(chan->Value())) {
      std::abort();
    }
  }
  return 0;
}
