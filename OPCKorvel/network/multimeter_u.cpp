/*
 * Reads multichannel meters with requests of the program's own and sets their clocks.
 * ReadTavikMeter sends one request per due poll, checks the answer's byte-sum checksum and decodes
 * analogue entries and discrete bits into channel values, qualities and texts. ReadBlockMeter
 * reads parameter blocks one at a time through ReadParameterBlock and decodes fixed-length
 * hexadecimal entries into rounded floats. Both keep their timing on the meter's first child
 * channel; Tavik failures count on the device's FailCount and block meter failures on the first
 * channel's OffCount. SyncInstrumentClock builds a clock command with ClockCommandText and hands
 * it to StartCommand.
 */
#include "multimeter_u.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "chan_u.h"
#include "dev_u.h"
#include "exchange_u.h"
#include "ieee754_u.h"
#include "network/net_tree.h"
#include "options_u.h"
#include "record_u.h"
#include "serlink_device_types.h"
#include "sl_api.h"

namespace korvel {

namespace {

using Chans = std::vector<std::shared_ptr<TreeNode>>;

// Two hexadecimal digits at pos as 0..255, either case; -1 when fewer than two characters remain
// or one is not a hex digit, e.g. "1F" gives 31 and "1G" gives -1.
int Hex2(std::string_view s, size_t pos) {
  if (pos + 2 > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + 2; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return v;
}

std::shared_ptr<TChan> ChanAt(const Chans& chans, size_t i) {
  return i < chans.size() ? chans[i]->DataAs<TChan>() : nullptr;
}

// Only a checked channel (state 1) takes the bit; the general format shows the value the channel
// stores after SetValue, the other shows "0" or "1".
void ShowBit(TChan& chan, TreeNode* node, int bit, bool generalFormat, ValueTextBatch& texts) {
  if (chan.CheckState() == 1) {
    chan.SetValue(bit);
    texts.Set(node, generalFormat ? FormatGeneral(chan.Value()) : std::to_string(bit));
  } else {
    chan.SetQuality(kQualityOutOfService);
  }
}

// With channel disabling on, checked channels show "OFF" and the meter's next poll moves
// chDisablingInt seconds ahead; otherwise they show "err-14".
void GiveUp(const Chans& chans, TChan& first, ValueTextBatch& texts) {
  const ExchangeOptions& o = Options();
  for (const auto& node : chans) {
    auto chan = node->DataAs<TChan>();
    if (!chan) continue;
    chan->SetQuality(kQualityDeviceFailure);
    chan->SetStateText("--");
    if (chan->CheckState() == 1) texts.Set(node.get(), o.chDisabling ? "OFF" : "err-14");
  }
  if (o.chDisabling) first.SetNextPoll(AddSeconds(Now(), o.chDisablingInt));
}

// The digit's two bits are the two set-points: '0' none, '1' the first, '2' the second, '3' both.
void SetRelays(TChan& chan, char digit) {
  // Characters outside '0'..'3' leave both set-points unchanged; e.g. '2' clears the first and
  // sets the second.
  if (digit < '0' || digit > '3') return;
  const int bits = digit - '0';
  chan.SetSet1(bits & 1);
  chan.SetSet2(bits >> 1);
}

// One analogue entry with its status character and value text.
void ShowEntry(TChan& chan, TreeNode* node, char status, std::string_view value, ValueTextBatch& texts) {
  // A nonzero status marks a sensor failure whatever the check state, e.g. status '3' shows "ChErr
  // 3".
  if (status != '0') {
    chan.SetQuality(kQualitySensorFailure);
    chan.SetStateText("--");
    if (chan.CheckState() == 1) texts.Set(node, "ChErr " + std::string(1, status));
    return;
  }
  if (chan.CheckState() != 1) {
    chan.SetQuality(kQualityOutOfService);
    return;
  }
  double v = 0;
  // Text that is not a finite decimal marks a sensor failure but leaves the previous value text
  // shown.
  if (!ParseDecimal(value, &v)) {
    chan.SetQuality(kQualitySensorFailure);
    return;
  }
  chan.SetValue(v);
  texts.Set(node, std::string(value));
}

void DecodeTavik(bool tavik40, std::string_view s, const Chans& chans, ValueTextBatch& texts) {
  if (!tavik40) {
    // Tavik-18: channels 12..15 take bits 0..3 of the byte at offset 9, channels 16..17 bits 0..1
    // of the byte at offset 11.
    const int low = Hex2(s, 9), high = Hex2(s, 11);
    if (low < 0 || high < 0) return;  // a broken answer ends the read
    for (size_t i = 12; i <= 17; ++i) {
      const auto chan = ChanAt(chans, i);
      if (!chan) continue;
      const int bit = i < 16 ? (low >> (i - 12)) & 1 : (high >> (i - 16)) & 1;
      ShowBit(*chan, chans[i].get(), bit, false, texts);
    }
  }
  std::string_view rest = s;
  const size_t analogue = tavik40 ? 24 : 12;
  for (size_t k = 0; k < analogue; ++k) {
    const size_t p = rest.find(';');
    // Without a further ';' and two characters after it, rest stays as it is, so every later entry
    // is skipped too.
    if (p == std::string_view::npos || rest.size() - p - 1 < 2) continue;  // entry missing
    char status;
    std::string_view value;
    // Tavik-40 entries read "value;status;", e.g. "12.5;0;23.1;0;" gives "12.5" with status '0'
    // and leaves "23.1;0;".
    if (tavik40) {
      value = rest.substr(0, p);
      status = rest[p + 1];
      rest = rest.substr(p + 3);
    } else {
      // Tavik-18 entries read ";status relay value", e.g. ";0112.5;0023.1" gives status '0', relay
      // '1', "12.5" and leaves ";0023.1".
      status = rest[p + 1];
      const char relay = rest[p + 2];
      const size_t end = rest.find(';', p + 3);
      value = rest.substr(p + 3, end == std::string_view::npos ? std::string_view::npos : end - p - 3);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      if (const auto chan = ChanAt(chans, k); chan && status == '0') SetRelays(*chan, relay);
    }
    if (const auto chan = ChanAt(chans, k)) ShowEntry(*chan, chans[k].get(), status, value, texts);
  }
  if (tavik40) {
    // After the 24 entries, the bytes at offsets 1 and 3 of what is left give channels 24..31 and
    // 32..39.
    const int first = Hex2(rest, 1), second = Hex2(rest, 3);
    if (first < 0 || second < 0) return;
    for (size_t i = 24; i <= 39; ++i) {
      const auto chan = ChanAt(chans, i);
      if (!chan) continue;
      const int bit = i < 32 ? (first >> (i - 24)) & 1 : (second >> (i - 32)) & 1;
      ShowBit(*chan, chans[i].get(), bit, true, texts);
    }
  }
}

}  // namespace

void ReadTavikMeter(TreeNode* devNode, PassReport* report) {
  if (!devNode || !devNode->Tree()) return;
  const auto dev = devNode->DataAs<TDev>();
  const Chans chans = devNode->Tree()->Children(devNode);
  ValueTextBatch texts;  // the meter's texts under one hold of the display lock
  const auto first = ChanAt(chans, 0);
  if (!dev || !first) return;
  const auto due = [&] { report->Due(first->NextPoll()); };
  if (!PollDue(*first, Now())) return due();
  const bool tavik40 = dev->DeviceType() == serlink::kTypeTavik40;
  const std::string address = std::to_string(dev->Address());
  // After RepCount failed reads in a row the meter is given up for this poll without an exchange,
  // and the count starts again at 0.
  if (dev->FailCount() >= Options().RepCount()) {
    dev->SetFailCount(0);
    GiveUp(chans, *first, texts);
    return due();
  }
  std::string parcel = tavik40 ? ":" + address + ";23;" : ">" + address + ";";
  // Up to 6 receives, 500 ms apart.
  const int rc = ExchangeParcel(HandleOf(dev->Link()), &parcel, 5);
  report->Exchanged(rc, dev->DeviceType());
  const auto failed = [&] { dev->SetFailCount(static_cast<uint8_t>(std::min(255, dev->FailCount() + 1))); };
  // FailCount is held at 255 so the uint8_t cannot wrap.
  if (rc != 0) return failed(), due();
  // Answers of 90 characters or fewer are not decoded and do not count as failures.
  if (parcel.size() <= 90) return due();
  std::string sum;
  const int received = Hex2(parcel, parcel.size() - 3);
  // A checksum field that is not hexadecimal, or an answer too long to sum, is a broken
  // answer rather than a mismatch: the read ends and keeps what was set, FailCount included.
  if (received < 0 || ByteSumChecksum(std::string_view(parcel).substr(0, parcel.size() - 3), &sum) != 0)
    return due();
  if (received != Hex2(sum, 0)) {
    // A mismatch is tallied as a checksum error in place of the reported exchange result, and
    // counts as a failed read.
    report->tally.Reclassify(serlink::kChecksumError);
    return failed(), due();
  }
  dev->SetFailCount(0);
  // The answer's first character is dropped, so DecodeTavik's offsets count from the second.
  DecodeTavik(tavik40, std::string_view(parcel).substr(1), chans, texts);
  due();
}

int ReadParameterBlock(SL_Handle handle, const std::string& address, const std::string& block,
                       std::string* data) {
  data->clear();
  std::string request = ":" + address + ";37;" + block + ";";
  request += SlCrcText(request) + "\r";
  int rc = Sl().TransmitParcel(handle, request.c_str());
  if (rc != 0) return rc;
  std::vector<char> answer(kSlBufferSize, '\0');
  char* a = answer.data();
  rc = Sl().ReceiveParcel(handle, &a);
  if (rc != 0) return rc;
  // Forcing the last byte to 0 keeps the strings read below inside their buffers whatever serlink
  // wrote.
  answer.back() = '\0';
  std::vector<char> buffer(kSlBufferSize, '\0');
  char* d = buffer.data();
  uint8_t answerAddress = 0;
  rc = Sl().AnalysisAnswerParcel(answer.data(), &answerAddress, &d);
  if (rc != 0) return rc;
  buffer.back() = '\0';
  const std::string text = buffer.data();
  if (std::to_string(answerAddress) != address) return serlink::kWrongAddress;
  // "$" followed by anything but '0' is the instrument's error number, or kBadStructure when it
  // does not parse; "$0..." passes through as data.
  if (text.size() >= 2 && text[0] == '$' && text[1] != '0') {
    const auto n = ParseInteger(std::string_view(text).substr(1));
    return n ? *n : serlink::kBadStructure;
  }
  *data = text;
  return 0;
}

void ReadBlockMeter(TreeNode* devNode, PassReport* report) {
  if (!devNode || !devNode->Tree()) return;
  const auto dev = devNode->DataAs<TDev>();
  const Chans chans = devNode->Tree()->Children(devNode);
  ValueTextBatch texts;  // each block's texts under one hold of the display lock
  const auto first = ChanAt(chans, 0);
  if (!dev || !first) return;
  if (!PollDue(*first, Now())) return report->Due(first->NextPoll());
  const ExchangeOptions& o = Options();
  const std::string address = std::to_string(dev->Address());
  using serlink::kBlockMeterBlockChannels, serlink::kBlockMeterEntryLength;
  // Blocks are read in order while the block's first channel exists; block 2, for instance, is
  // named "0000F2".
  for (size_t b = 0; b < serlink::kBlockMeterBlocks && kBlockMeterBlockChannels * b < chans.size(); ++b) {
    const size_t firstChan = kBlockMeterBlockChannels * b;
    const size_t lastChan = std::min(chans.size(), firstChan + kBlockMeterBlockChannels);
    std::string data;
    int rc = -1;
    for (int attempt = 0; attempt < o.RepCount(); ++attempt) {
      rc = ReadParameterBlock(HandleOf(dev->Link()), address, "0000F" + std::to_string(b), &data);
      report->Exchanged(rc, dev->DeviceType());
      if (rc == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (rc != 0) {
      for (size_t i = firstChan; i < lastChan; ++i) {
        if (auto chan = ChanAt(chans, i); chan && chan->CheckState() == 1)
          chan->SetQuality(kQualityDeviceFailure);
      }
      // Only block 0 counts towards OffCount (held at 100); from the fifth failure in a row, with
      // disabling on, checked channels show "OFF" and the next poll moves ahead. Later blocks are
      // still tried.
      if (b != 0) continue;
      const int off = std::min(100, first->OffCount() + 1);
      first->SetOffCount(static_cast<uint8_t>(off));
      if (off > 4 && o.chDisabling) {
        for (const auto& node : chans) {
          auto chan = node->DataAs<TChan>();
          if (!chan || chan->CheckState() != 1) continue;
          texts.Set(node.get(), "OFF");
          chan->SetQuality(kQualityDeviceFailure);
        }
        first->SetNextPoll(AddSeconds(Now(), o.chDisablingInt));
      }
      continue;
    }
    // Any block read with success clears OffCount.
    first->SetOffCount(0);
    for (size_t i = firstChan; i < lastChan; ++i) {
      const auto chan = ChanAt(chans, i);
      if (!chan) continue;
      if (chan->CheckState() != 1) {
        chan->SetQuality(kQualityOutOfService);
        continue;
      }
      const size_t at = kBlockMeterEntryLength * (i - firstChan);
      const std::string_view entry =
          at < data.size() ? std::string_view(data).substr(at, kBlockMeterEntryLength) : std::string_view();
      bool hex = entry.size() == kBlockMeterEntryLength;
      for (size_t j = 0; hex && j < kBlockMeterEntryLength; j += 2) hex = Hex2(entry, j) >= 0;
      if (!hex) {
        report->aborted = true;  // a broken entry ends the pass
        report->Due(first->NextPoll());
        return;
      }
      // The entry's first byte is its status; nonzero marks the sensor failed.
      if (Hex2(entry, 0) != 0) {
        chan->SetStateText("failure");
        texts.Set(chans[i].get(), "--");
        chan->SetQuality(kQualitySensorFailure);
        continue;
      }
      // E.g. 12.3456 becomes 1234.56, rounds to 1235 and is kept as 12.35.
      const double value = InstrumentFloatLsbFirst(HexToBytes(entry.substr(2)));
      double rounded = std::nearbyint(value * 100.0) / 100.0;
      if (rounded == 0) rounded = 0;  // values in (-0.005, 0) round to +0, not "-0"
      chan->SetValue(rounded);
      texts.Set(chans[i].get(), FormatGeneral(rounded));
    }
    // Each block's texts are set before the next block's exchange starts.
    texts.Flush();
  }
  report->Due(first->NextPoll());
}

std::string ClockCommandText(bool blockMeter, const LocalTime& t) {
  if (blockMeter) {
    // Six one-byte hex fields: year since 2000, month, day, hour, minute, second; hour 14 is "0E".
    return "38;000003;" + HexBytes(t.year - 2000, 1) + HexBytes(t.month, 1) + HexBytes(t.day, 1) +
           HexBytes(t.hour, 1) + HexBytes(t.minute, 1) + HexBytes(t.second, 1) + "#T";
  }
  // Decimal fields without leading zeros: hour, minute, second, day, month, year since 2000.
  return "33;" + std::to_string(t.hour) + ";" + std::to_string(t.minute) + ";" + std::to_string(t.second) +
         ";" + std::to_string(t.day) + ";" + std::to_string(t.month) + ";" + std::to_string(t.year - 2000) +
         ";53";
}

void SyncInstrumentClock(const std::shared_ptr<TDev>& dev) {
  if (!dev) return;
  const ExchangeOptions& o = Options();
  const TDateTime now = Now();
  const TDateTime due = dev->NextClockSync();
  if (now < due || !o.chSync) return;
  const int hours = std::clamp(o.chSyncPeriod.load(), 1, 24);  // a broken setting must not flood the line
  // The next sync moves ahead before the command starts and is set back to the old due time on
  // refusal.
  dev->SetNextClockSync(AddSeconds(now, 3600.0 * hours));
  // A command of a client still running on the instrument, or a full port: try again next read.
  const std::string text = ClockCommandText(dev->DeviceType() == serlink::kTypeBlockMeter, ToLocalTime(now));
  if (StartCommand(dev, text) != CommandStart::kStarted) dev->SetNextClockSync(due);
}

}  // namespace korvel
