/*
 * Maps OPC UA DataType NodeIds and built-in types to the variant type numbers of the browse
 * filter, and turns typed text into a Variant of a given built-in type. VarTypeOfDataType resolves
 * the DataType through BuiltinOfDataType, maps the result with VarTypeOfBuiltin and then adds the
 * array flag from the ValueRank. TextToVariant stands apart and takes the built-in type from its
 * caller.
 */
#include "vartype_u.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace opcprobe {

using opcua::BuiltinType;

// Indexed by type number, so kVarTypeNames[vt] names any scalar number below 32; numbers carrying
// kVtArray lie outside the table.
const std::array<const char*, 32> kVarTypeNames = {
    "EMPTY", "NULL",     "I2",    "I4",        "R4",      "R8",          "CY",      "DATE",
    "BSTR",  "DISPATCH", "ERROR", "BOOL",      "VARIANT", "UNKNOWN",     "DECIMAL", "undef",
    "I1",    "UI1",      "UI2",   "UI4",       "I8",      "UI8",         "INT",     "UINT",
    "VOID",  "HRESULT",  "PTR",   "SAFEARRAY", "CARRAY",  "USERDEFINED", "LPSTR",   "LPWSTR"};

uint16_t VarTypeOfBuiltin(BuiltinType type) {
  switch (type) {
    case BuiltinType::Null: return kVtEmpty;
    case BuiltinType::Boolean: return kVtBool;
    case BuiltinType::SByte: return kVtI1;
    case BuiltinType::Byte: return kVtUi1;
    case BuiltinType::Int16: return kVtI2;
    case BuiltinType::UInt16: return kVtUi2;
    case BuiltinType::Int32: return kVtI4;
    case BuiltinType::UInt32: return kVtUi4;
    case BuiltinType::Int64: return kVtI8;
    case BuiltinType::UInt64: return kVtUi8;
    case BuiltinType::Float: return kVtR4;
    case BuiltinType::Double: return kVtR8;
    case BuiltinType::DateTime: return kVtDate;
    case BuiltinType::StatusCode: return kVtUi4;
    case BuiltinType::String:
    case BuiltinType::Guid:
    case BuiltinType::XmlElement:
    case BuiltinType::NodeId:
    case BuiltinType::ExpandedNodeId:
    case BuiltinType::QualifiedName:
    case BuiltinType::LocalizedText: return kVtBstr;
    case BuiltinType::ByteString:
    case BuiltinType::ExtensionObject: return kVtArray | kVtUi1;
    case BuiltinType::DataValue:
    case BuiltinType::Variant:
    case BuiltinType::DiagnosticInfo: return kVtVariant;
  }
  // Reached for a value that no case lists.
  return kVtEmpty;
}

BuiltinType BuiltinOfDataType(const opcua::NodeId& dataType) {
  // Only numeric ids in namespace 0 are known; any other DataType, even one derived from a
  // standard type, gives Null and so EMPTY.
  if (dataType.ns != 0 || dataType.type != opcua::NodeId::Type::Numeric) return BuiltinType::Null;
  const uint32_t id = dataType.numeric;
  if (id >= 1 && id <= 25) return static_cast<BuiltinType>(id);  // built-in ids equal their type ids
  switch (id) {
    case 29: return BuiltinType::Int32;      // Enumeration
    case 288:                                // IntegerId
    case 289: return BuiltinType::UInt32;    // Counter
    case 290: return BuiltinType::Double;    // Duration
    case 291:                                // NumericRange
    case 292:                                // Time
    case 295: return BuiltinType::String;    // LocaleId
    case 293:                                // Date
    case 294: return BuiltinType::DateTime;  // UtcTime
    default: return BuiltinType::Null;
  }
}

uint16_t VarTypeOfDataType(const opcua::NodeId& dataType, int32_t valueRank) {
  const bool ns0 = dataType.ns == 0 && dataType.type == opcua::NodeId::Type::Numeric;
  // BaseDataType, Number, Integer and UInteger hold values of any of their kinds.
  const bool anyKind = ns0 && (dataType.numeric == 24 || (dataType.numeric >= 26 && dataType.numeric <= 28));
  const BuiltinType b = BuiltinOfDataType(dataType);
  const uint16_t vt = anyKind ? kVtVariant : b == BuiltinType::Null ? kVtEmpty : VarTypeOfBuiltin(b);
  // Scalars, with a ValueRank below 0, keep their number. EMPTY never gets the flag, and a number
  // that already has it is not flagged twice. An Int32 DataType with ValueRank 1 gives 0x2000 | 3
  // = 0x2003.
  if (vt == kVtEmpty || valueRank < 0 || (vt & kVtArray)) return vt;
  return static_cast<uint16_t>(kVtArray | vt);
}

namespace {

// Only spaces and tabs are trimmed; numbers and Boolean use the trimmed form, while texts keep the
// input as typed.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class T>
bool WholeNumber(std::string_view s, opcua::Variant& out) {
  // A single leading + is allowed, which from_chars alone refuses. from_chars reports a value out
  // of range instead of wrapping, so 300 for a Byte fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text or trailing characters, as in 12abc, fail.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = opcua::Variant::of<T>(v);
  return true;
}

bool Real(std::string_view s, double& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // inf and nan parse, but are refused here, so only finite values reach a Variant.
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

bool TextToVariant(const std::string& text, BuiltinType type, opcua::Variant& out) {
  const std::string_view s = Trimmed(text);
  double d = 0;
  switch (type) {
    case BuiltinType::Boolean:
      // Any letter case; otherwise any number counts, 0 as false and 2 or 0.5 as true.
      if (EqualsNoCase(s, "true") || EqualsNoCase(s, "false")) {
        out = opcua::Variant::of<bool>(EqualsNoCase(s, "true"));
        return true;
      }
      if (!Real(s, d)) return false;
      out = opcua::Variant::of<bool>(d != 0);
      return true;
    case BuiltinType::SByte: return WholeNumber<int8_t>(s, out);
    case BuiltinType::Byte: return WholeNumber<uint8_t>(s, out);
    case BuiltinType::Int16: return WholeNumber<int16_t>(s, out);
    case BuiltinType::UInt16: return WholeNumber<uint16_t>(s, out);
    case BuiltinType::Int32: return WholeNumber<int32_t>(s, out);
    case BuiltinType::UInt32: return WholeNumber<uint32_t>(s, out);
    case BuiltinType::Int64: return WholeNumber<int64_t>(s, out);
    case BuiltinType::UInt64: return WholeNumber<uint64_t>(s, out);
    case BuiltinType::Float:
      // Checked as a double first, so 1e39 fails instead of becoming an infinite float.
      if (!Real(s, d) || std::fabs(d) > std::numeric_limits<float>::max()) return false;
      out = opcua::Variant::of<float>(static_cast<float>(d));
      return true;
    case BuiltinType::Double:
      if (!Real(s, d)) return false;
      out = opcua::Variant::of<double>(d);
      return true;
    case BuiltinType::LocalizedText:
      // Keeps the untrimmed text, with an empty locale.
      out = opcua::Variant::of<opcua::LocalizedText>(opcua::LocalizedText{"", text});
      return true;
    // String, and every type without a case of its own, get the untrimmed text as a String.
    default: out = opcua::Variant::of<opcua::String>(text); return true;
  }
}

}  // namespace opcprobe
