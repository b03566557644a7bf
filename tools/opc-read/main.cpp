// opc-read: connects to an OPC UA server, finds the items of its own namespace (or takes the
// ones named) and prints their values and qualities round after round.
//
//   opc-read [--rounds N] [--interval MS] [--wait MS] URL [ITEM ...]
//   opc-read --rounds 3 opc.tcp://localhost:4840 "COM1.Термометр[1].Температура"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/status_codes.h"

namespace {

using opcua::NodeId;

// OPC UA attribute id of the Value attribute, used for every item read.
constexpr uint32_t kAttributeValue = 13;

int Usage() {
  std::fprintf(stderr,
               "usage: opc-read [--rounds N] [--interval MS] [--wait MS] URL [ITEM ...]\n"
               "  Without items, every variable of namespace 1 is read.\n"
               "  --wait MS keeps trying to connect for that long (the server may be starting).\n");
  return 2;
}

// Codes with no known name print as eight hex digits.
std::string StatusText(uint32_t code) {
  const char* name = opcua::status::name(code);
  if (name) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", code);
  return buf;
}

// Depth first through the folders of namespace 1 under Objects.
void CollectItems(opcua::Client& client, const NodeId& node, std::vector<NodeId>& items, int depth) {
  std::vector<opcua::ReferenceDescription> refs;
  // The depth limit stops the recursion in very deep or looping hierarchies. A failed browse
  // silently skips that subtree.
  if (depth > 16 || client.browse(node, refs) != opcua::status::Good) return;
  for (const auto& r : refs) {
    // Only namespace 1 nodes are collected or followed, so the server's own namespace 0 nodes are
    // left out.
    if (r.nodeId.nodeId.ns != 1) continue;
    if (r.nodeClass == opcua::NodeClass::Variable) {
      items.push_back(r.nodeId.nodeId);
    } else if (r.nodeClass == opcua::NodeClass::Object) {
      CollectItems(client, r.nodeId.nodeId, items, depth + 1);
    }
  }
}

// Pads to `width` characters (not bytes), so that Cyrillic names line up.
std::string Padded(const std::string& text, size_t width) {
  size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "Тест" is 8 bytes but 4
  // characters. Text at or past the width still gets one space so the columns stay apart.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text + " " : text + std::string(width - chars, ' ');
}

bool ParseNumber(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Rejects empty input, trailing text such as "10ms" and values outside lo..hi. A negative number
  // fails because every option passes lo = 0.
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 1, interval = 1000, wait = 0;
  std::string url;
  std::vector<NodeId> items;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Maps an option name to the variable its value sets. Other "--" arguments end in usage, and
    // anything else is the URL or an item.
    long* target = arg == "--rounds"     ? &rounds
                   : arg == "--interval" ? &interval
                   : arg == "--wait"     ? &wait
                                         : nullptr;
    if (target) {
      // The ++i consumes the value, so the loop moves on past it. 86,400,000 ms is one day.
      if (i + 1 >= argc || !ParseNumber(argv[++i], 0, 86'400'000, target)) return Usage();
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else if (url.empty()) {
      url = arg;
    } else {
      // Each named item becomes a node id in namespace 1, with the argument text as its
      // identifier.
      items.emplace_back(1, arg);
    }
  }
  if (url.empty()) return Usage();

  opcua::Client client;
  // The deadline is fixed before the first attempt, so with --wait 0 there is exactly one attempt.
  // Otherwise attempts repeat every 200 ms until one succeeds or the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  uint32_t rc = client.connect(url, "opc-read");
  while (rc != opcua::status::Good && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rc = client.connect(url, "opc-read");
  }
  if (rc != opcua::status::Good) {
    std::fprintf(stderr, "opc-read: cannot connect to %s: %s\n", url.c_str(), StatusText(rc).c_str());
    return 1;
  }
  // Browsing starts at the standard Objects folder in namespace 0 and runs only when no items were
  // named.
  if (items.empty()) CollectItems(client, NodeId(0, opcua::ids::ObjectsFolder), items, 0);
  if (items.empty()) {
    std::fprintf(stderr, "opc-read: the server has no items\n");
    return 1;
  }

  // The request is built once and reused every round, in the same order as items, so values[i]
  // belongs to items[i].
  std::vector<opcua::ReadValueId> request;
  for (const auto& id : items) {
    opcua::ReadValueId r;
    r.nodeId = id;
    r.attributeId = kAttributeValue;
    request.push_back(r);
  }
  for (long round = 1; round <= rounds; ++round) {
    // The program sleeps only between rounds, so a single round exits right after its read.
    if (round > 1) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    std::vector<opcua::DataValue> values;
    rc = client.read(request, values);
    // A value count that differs from the item count is treated as a failure even when rc is Good.
    if (rc != opcua::status::Good || values.size() != items.size()) {
      std::fprintf(stderr, "opc-read: read failed: %s\n", StatusText(rc).c_str());
      return 1;
    }
    std::printf("-- round %ld\n", round);
    for (size_t i = 0; i < items.size(); ++i) {
      // Each line shows the item name padded to 40 characters, the value text padded to 24 and
      // then the status name.
      std::printf("  %s%s%s\n", Padded(items[i].text, 40).c_str(),
                  Padded(opcua::toText(values[i].value), 24).c_str(),
                  StatusText(values[i].status.code).c_str());
    }
    std::fflush(stdout);
  }
  client.disconnect();
  return 0;
}
