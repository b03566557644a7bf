/*
 * Turns StatusCodes, quality words and variants into the item table's texts. Unknown codes print
 * as hex numbers, and strings and localized texts are unwrapped before the library's general form.
 */
#include "quality_u.h"

#include <cstdio>

#include "opcua/status_codes.h"

namespace opcprobe {

namespace st = opcua::status;

const char* QualityText(int quality) { return quality == kQualityGood ? "good" : "bad"; }

std::string StatusName(uint32_t status) {
  if (const char* name = st::name(status)) return name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", status);
  return buf;
}

std::string ValueText(const opcua::Variant& value) {
  if (value.isEmpty()) return "";
  if (const auto* s = value.get<opcua::String>()) return *s;
  if (const auto* t = value.get<opcua::LocalizedText>()) return t->text;
  return opcua::toText(value);
}

}  // namespace opcprobe
