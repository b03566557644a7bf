/*
 * Parses one line of the simulator's configuration into a ConfigStatement. ParseStatement strips a
 * '#' comment and a trailing CR, splits the rest into words, checks the keyword and port name, and
 * for an instrument turns each further word into a key=value pair, rejecting repeated keys.
 * InstrumentParser then fills an InstrumentConfig from those pairs in three passes, with
 * ParseValueSpec reading the number or const/ramp/walk form. Every failure returns false with a
 * message in *error when error is non-null.
 */
#include "config.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "catalogue.h"

namespace korvel::sim {
namespace {

// Splits on runs of spaces and tabs only: "  a\tb " gives "a" and "b", and trailing blanks add no
// empty word because at then reaches the end.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const size_t end = text.find_first_of(" \t", at);
    if (at < text.size()) words.push_back(text.substr(at, end - at));
    at = end == std::string_view::npos ? text.size() : end;
  }
  return words;
}

// Succeeds only when the whole text is a finite number: "1.5x", "" and "inf" fail, and so does a
// value beyond double's range.
bool ParseDouble(std::string_view text, double* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(*value);
}

// Same whole-text rule, then an inclusive range check; "-1" parses and fails only on the range.
bool ParseInteger(std::string_view text, long low, long high, long* value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && *value >= low &&
         *value <= high;
}

bool ParseBool(std::string_view text, bool* value) {
  if (text == "yes" || text == "true" || text == "1" || text == "on") return *value = true, true;
  if (text == "no" || text == "false" || text == "0" || text == "off") return *value = false, true;
  return false;
}

// Splits on every comma without trimming: "a,,b" gives "a", "" and "b", and empty text gives one
// empty argument.
std::vector<std::string_view> Arguments(std::string_view text) {
  std::vector<std::string_view> args;
  size_t from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    args.push_back(text.substr(from, comma - from));
    if (comma == std::string_view::npos) return args;
    from = comma + 1;
  }
}

// "status3" -> 3 for prefix "status"; -1 when the key is not prefix + reading number.
long ReadingOfKey(std::string_view key, std::string_view prefix) {
  // The key needs at least one character past the prefix, so a bare "r" or "status" is not a
  // reading key.
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return -1;
  long reading = -1;
  return ParseInteger(key.substr(prefix.size()), 0, 65535, &reading) ? reading : -1;
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

class InstrumentParser {
 public:
  InstrumentParser(InstrumentConfig* config, std::string* error) : config_(config), error_(error) {}

  // Values first, then readings, then the per-channel extras that modify them, so the order
  // of the words does not matter.
  bool Parse(const std::vector<KeyValue>& pairs) {
    // First pass: address, type and value, so the default value is known before any reading copies
    // it.
    bool addressGiven = false, typeGiven = false;
    for (const KeyValue& kv : pairs) {
      if (kv.key == "address") {
        addressGiven = true;
        if (!Integer(kv, 0, 255, &config_->address)) return false;
      } else if (kv.key == "type") {
        typeGiven = true;
        if (!Type(kv)) return false;
      } else if (kv.key == "value") {
        if (!Value(kv, &config_->defaultValue)) return false;
      }
    }
    if (!addressGiven) return Fail("instrument needs address=N");
    if (!typeGiven) return Fail("instrument needs type=N");
    // Second pass: each rN key sets reading N's spec outright.
    for (const KeyValue& kv : pairs) {
      const long reading = ReadingOfKey(kv.key, "r");
      if (reading >= 0 && !Value(kv, &config_->readings[static_cast<int>(reading)])) return false;
    }
    // Third pass, everything else; "relay3" is not taken as a reading key, because "elay3" after
    // the "r" prefix is not a number.
    for (const KeyValue& kv : pairs) {
      if (kv.key == "address" || kv.key == "type" || kv.key == "value" ||
          ReadingOfKey(kv.key, "r") >= 0)
        continue;
      if (!Other(kv)) return false;
    }
    return true;
  }

 private:
  bool Fail(const std::string& message) {
    if (error_) *error_ = message;
    return false;
  }

  // Parses a whole number in [low, high] and narrows it to the field's type; the failure message
  // names the key, the range and the text given.
  template <typename T>
  bool Integer(const KeyValue& kv, long low, long high, T* out) {
    long value = 0;
    if (!ParseInteger(kv.value, low, high, &value)) {
      return Fail(std::string(kv.key) + " must be a whole number from " + std::to_string(low) +
                  " to " + std::to_string(high) + ", not '" + std::string(kv.value) + "'");
    }
    *out = static_cast<T>(value);
    return true;
  }

  bool Flag(const KeyValue& kv, bool* out) {
    if (ParseBool(kv.value, out)) return true;
    return Fail(std::string(kv.key) + " must be yes or no, not '" + std::string(kv.value) + "'");
  }

  bool Value(const KeyValue& kv, ValueSpec* setting) {
    std::string why;
    if (ParseValueSpec(kv.value, setting, &why)) return true;
    return Fail(std::string(kv.key) + ": " + why);
  }

  // The names tavik40 and tavik18 set a fixed type and turn multichannel on without consulting the
  // catalogue; a numeric type must be one the catalogue knows.
  bool Type(const KeyValue& kv) {
    if (kv.value == "tavik40" || kv.value == "tavik18") {
      config_->type = kv.value == "tavik40" ? 17 : 30;
      config_->multichannel = true;
      return true;
    }
    if (!Integer(kv, 0, 65535, &config_->type)) return false;
    if (serlink::FindDeviceByType(config_->type) == nullptr) {
      return Fail("type " + std::string(kv.value) + " is not in the instrument catalogue");
    }
    return true;
  }

  // Returns reading N's spec, creating it as a copy of the default value when no rN key set it:
  // "value=5 status2=1" gives reading 2 the value 5 spec with status 1. As rN keys were applied in
  // the earlier pass, a given rN spec is never replaced here.
  ValueSpec& ReadingSpec(long reading) {
    const auto [entry, added] = config_->readings.try_emplace(static_cast<int>(reading));
    if (added) entry->second = config_->defaultValue;
    return entry->second;
  }

  // An unrecognised key fails rather than being ignored.
  bool Other(const KeyValue& kv) {
    Faults& f = config_->faults;
    if (const long reading = ReadingOfKey(kv.key, "status"); reading >= 0) {
      return Integer(kv, 0, 255, &ReadingSpec(reading).status);
    }
    if (const long reading = ReadingOfKey(kv.key, "relay"); reading >= 0) {
      return Integer(kv, 0, 9, &ReadingSpec(reading).relay);
    }
    if (kv.key == "error") return Integer(kv, 0, 225, &f.errorNumber);
    if (kv.key == "silent") return Flag(kv, &f.silent);
    if (kv.key == "delay") return Integer(kv, 0, 60000, &f.delayMs);
    if (kv.key == "noise") return Integer(kv, 0, 4096, &f.noiseBytes);
    if (kv.key == "badcrc") return Flag(kv, &f.badChecksum);
    if (kv.key == "wrongaddress") return Integer(kv, 0, 255, &f.wrongAddress);
    if (kv.key == "exception") return Integer(kv, 0, 255, &f.registerException);
    if (kv.key == "regstatus") return Integer(kv, 0, 255, &f.registerStatus);
    if (kv.key == "multichannel") return Flag(kv, &config_->multichannel);
    return Fail("unknown setting '" + std::string(kv.key) + "'");
  }

  InstrumentConfig* config_;
  std::string* error_;
};

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

// The length limit of 4 to 6 allows at most three digits after "COM"; "COM0" and "COM257" fail the
// range.
bool ValidComName(std::string_view name) {
  long number = 0;
  return name.size() >= 4 && name.size() <= 6 && name.substr(0, 3) == "COM" &&
         ParseInteger(name.substr(3), 1, 256, &number) && name[3] != '+' && name[3] != '-';
}

bool ParseValueSpec(std::string_view text, ValueSpec* setting, std::string* error) {
  ValueSpec parsed;
  // A plain number such as "20" is tried first; it sets value and keeps every other field at its
  // ValueSpec default.
  if (ParseDouble(text, &parsed.value)) {
    *setting = parsed;
    return true;
  }
  const size_t open = text.find('(');
  // Tested after find, so empty text, which has no '(', never reaches back().
  if (open == std::string_view::npos || text.back() != ')') {
    return Fail(error,
                "value must be a number, const(v), ramp(start,step[,min,max]) or "
                "walk(start,step[,min,max[,seed]]), not '" +
                    std::string(text) + "'");
  }
  const std::string_view kind = text.substr(0, open);
  // The text between the parentheses: for "ramp(20,0.5,0,100)" open is 4 and the inner text is
  // "20,0.5,0,100", while "ramp()" yields one empty argument and so a usage error.
  const std::vector<std::string_view> args =
      Arguments(text.substr(open + 1, text.size() - open - 2));
  const char* usage = nullptr;
  if (kind == "const") {
    parsed.kind = ValueKind::kConstant;
    if (args.size() != 1) usage = "const(v)";
  } else if (kind == "ramp") {
    parsed.kind = ValueKind::kRamp;
    if (args.size() != 2 && args.size() != 4)
      usage = "ramp(start,step) or ramp(start,step,min,max)";
  } else if (kind == "walk") {
    parsed.kind = ValueKind::kRandomWalk;
    if (args.size() != 2 && args.size() != 4 && args.size() != 5)
      usage = "walk(start,step[,min,max[,seed]])";
  } else {
    return Fail(error, "unknown value kind '" + std::string(kind) + "' (const, ramp or walk)");
  }
  if (usage) return Fail(error, "'" + std::string(text) + "': expected " + usage);
  // Arguments fill value, step, min and max in that order, so the ramp example sets 20, 0.5, 0 and
  // 100; the two-argument forms leave min and max at their defaults.
  double* fields[] = {&parsed.value, &parsed.step, &parsed.min, &parsed.max};
  for (size_t i = 0; i < args.size() && i < 4; ++i) {
    if (!ParseDouble(args[i], fields[i])) {
      return Fail(error,
                  "'" + std::string(args[i]) + "' in " + std::string(text) + " is not a number");
    }
  }
  // Only walk accepts a fifth argument, read as an unsigned 32-bit seed.
  if (args.size() == 5) {
    long seed = 0;
    if (!ParseInteger(args[4], 0, 0xFFFFFFFFL, &seed)) {
      return Fail(error, "walk seed must be a whole number from 0 to 4294967295");
    }
    parsed.seed = static_cast<uint32_t>(seed);
  }
  // Checked also when min and max were not given, then against their defaults; *setting changes
  // only once the whole text is valid.
  if (parsed.min > parsed.max) return Fail(error, "min is above max in " + std::string(text));
  *setting = parsed;
  return true;
}

bool ParseStatement(std::string_view text, ConfigStatement* statement, std::string* error) {
  *statement = ConfigStatement{};
  if (const size_t hash = text.find('#'); hash != std::string_view::npos)
    text = text.substr(0, hash);
  // Words splits only on blanks, so a CR left by CRLF line ends would otherwise stick to the last
  // word.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return true;
  if (words[0] != "line" && words[0] != "instrument") {
    return Fail(error, "expected 'line' or 'instrument', not '" + std::string(words[0]) + "'");
  }
  if (words.size() < 2 || !ValidComName(words[1])) {
    return Fail(error, std::string(words[0]) + " needs a port name COM1 to COM256");
  }
  statement->comName = std::string(words[1]);
  if (words[0] == "line") {
    if (words.size() > 2)
      return Fail(error, "unexpected '" + std::string(words[2]) + "' after the port name");
    statement->kind = ConfigStatement::Kind::kLine;
    return true;
  }
  std::vector<KeyValue> pairs;
  // Counts each key; a second "r1=" word fails. The keys are views into text, which outlives the
  // map.
  std::map<std::string_view, int> seen;
  for (size_t i = 2; i < words.size(); ++i) {
    const size_t equals = words[i].find('=');
    // At least one key character must precede '='; "a=" passes here with an empty value, left to
    // the key's own parser.
    if (equals == std::string_view::npos || equals == 0) {
      return Fail(error, "expected key=value, not '" + std::string(words[i]) + "'");
    }
    KeyValue kv{words[i].substr(0, equals), words[i].substr(equals + 1)};
    if (++seen[kv.key] > 1) return Fail(error, "'" + std::string(kv.key) + "' is given twice");
    pairs.push_back(kv);
  }
  statement->kind = ConfigStatement::Kind::kInstrument;
  return InstrumentParser(&statement->instrument, error).Parse(pairs);
}

}  // namespace korvel::sim
