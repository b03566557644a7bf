// The simulator's configuration, one statement per line as in a .sim file: whatever the
// text, a statement is refused with a message or accepted with settings the simulator can
// serve (a port name it maps, an instrument it knows, values that stay finite).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue.h"
#include "config.h"
#include "value_source.h"

namespace {

void CheckValues(const korvel::sim::ValueSpec& values) {
  if (!(values.min <= values.max)) std::abort();
  korvel::sim::ValueSource source(values);
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(source.Next())) std::abort();
  }
}

void CheckStatement(std::string_view line) {
  korvel::sim::ConfigStatement statement;
  std::string error;
  if (!korvel::sim::ParseStatement(line, &statement, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  using Kind = korvel::sim::ConfigStatement::Kind;
  if (statement.kind == Kind::kEmpty) return;
  if (!korvel::sim::ValidComName(statement.comName)) std::abort();
  if (statement.kind == Kind::kLine) return;
  const korvel::sim::InstrumentConfig& c = statement.instrument;
  if (!c.multichannel && !serlink::FindDeviceByType(c.type)) std::abort();
  CheckValues(c.defaultValue);
  for (const auto& [reading, values] : c.readings) {
    if (reading < 0 || reading > 65535) std::abort();
    CheckValues(values);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    CheckStatement(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return 0;
}
