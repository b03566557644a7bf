// Binary encoding of the built-in types.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "opcua/binary.h"

namespace opcua {

namespace {
// DateTime ticks count 100 ns units, so every conversion below scales to that unit and then adds
// or subtracts this offset.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
}

// Converts system_clock time into 100 ns ticks since the Unix epoch, then shifts to the DateTime
// origin; for example, 1,000,000,000 ns after 1970 gives 10,000,000 ticks past kUnixEpochTicks.
DateTime DateTime::now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return DateTime{kUnixEpochTicks + ns / 100};
}
// One millisecond is 10,000 ticks. toUnixMillis uses integer division, which truncates toward
// zero, so ticks 15,000 before the Unix epoch give -1 ms, not -2.
DateTime DateTime::fromUnixMillis(int64_t ms) { return DateTime{kUnixEpochTicks + ms * 10000}; }
int64_t DateTime::toUnixMillis() const { return (ticks - kUnixEpochTicks) / 10000; }

// Compares every scalar field first, then walks the inner chain recursively.
bool DiagnosticInfo::operator==(const DiagnosticInfo& o) const {
    if (mask != o.mask || symbolicId != o.symbolicId || namespaceUri != o.namespaceUri ||
        locale != o.locale || localizedText != o.localizedText ||
        additionalInfo != o.additionalInfo || innerStatusCode != o.innerStatusCode)
        return false;
    // Two missing inner entries compare equal, one missing compares unequal, and two present ones
    // compare by content.
    if (!inner || !o.inner) return !inner && !o.inner;
    return *inner == *o.inner;
}

namespace {
// Alternatives of different kinds are never equal. The two shared_ptr alternatives compare the
// pointed-to values, so separate allocations with equal contents are equal. All other alternatives
// use std::variant equality.
bool scalarEqual(const Scalar& a, const Scalar& b) {
    if (a.index() != b.index()) return false;
    if (auto* p = std::get_if<std::shared_ptr<DataValue>>(&a)) {
        auto& q = std::get<std::shared_ptr<DataValue>>(b);
        return (!*p || !q) ? (!*p && !q) : **p == *q;
    }
    if (auto* p = std::get_if<std::shared_ptr<Variant>>(&a)) {
        auto& q = std::get<std::shared_ptr<Variant>>(b);
        return (!*p || !q) ? (!*p && !q) : **p == *q;
    }
    return a == b;
}
}  // namespace

// dimensions are compared in both modes. For a scalar, only the scalar member is compared and
// arrayType and array are ignored. For an array, scalar is ignored.
bool Variant::operator==(const Variant& o) const {
    if (isArray != o.isArray || dimensions != o.dimensions) return false;
    if (!isArray) return scalarEqual(scalar, o.scalar);
    if (arrayType != o.arrayType || array.size() != o.array.size()) return false;
    for (size_t i = 0; i < array.size(); ++i)
        if (!scalarEqual(array[i], o.array[i])) return false;
    return true;
}

namespace {
// The position of a character in this alphabet is its 6-bit value.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each group of up to three bytes into 24 bits, zero-filling missing bytes. It emits n+1
// alphabet characters and pads the group to four with '='. Example: the single byte 0x4D gives v =
// 0x4D0000, whose top two 6-bit fields are 19 and 16, producing "TQ==".
std::string toBase64(const std::string& bytes) {
    std::string out;
    // Every input group, including a short last one, becomes four characters; for example, 4 bytes
    // reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kBase64[(v >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

// Strict: padded to whole groups of four, nothing but the alphabet and trailing "=".
bool fromBase64(const std::string& text, std::string& out) {
    // Empty text passes this check and decodes to an empty out with true.
    if (text.size() % 4) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        size_t pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // std::strchr finds the terminating NUL of kBase64 when searching for '\0'. Without
            // this guard, an embedded zero byte would count as a valid character.
            const char* at = c ? std::strchr(kBase64, c) : nullptr;
            // '=' is accepted only in the last group and only at positions 2 or 3. Shifting in
            // zero bits keeps the decoded bytes aligned. Anywhere else, '=' is not in the
            // alphabet, so at is null and the check below rejects it.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // A real character after a '=' also fails here, so "TQ=A" is rejected.
            if (!at || pad) return false;
            v = (v << 6) | static_cast<uint32_t>(at - kBase64);
        }
        // Each '=' removes one output byte; for example, "TQ==" has pad 2 and yields the one byte
        // 0x4D.
        for (size_t k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
    }
    return true;
}
}  // namespace

// The "ns=N;" prefix is left out for namespace 0, so ns=2 with numeric 5 gives "ns=2;i=5" and ns=0
// gives "i=5". A Guid prints as 36 uppercase hex characters in 8-4-4-4-12 groups, which fits buf
// with its terminator.
std::string NodeId::toString() const {
    std::string s = ns ? "ns=" + std::to_string(ns) + ";" : "";
    switch (type) {
    case Type::Numeric: return s + "i=" + std::to_string(numeric);
    case Type::String: return s + "s=" + text;
    case Type::ByteString: return s + "b=" + toBase64(text);
    case Type::Guid: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                      guid.data1, guid.data2, guid.data3, guid.data4[0], guid.data4[1],
                      guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
                      guid.data4[7]);
        return s + "g=" + buf;
    }
    }
    // Reached only when type holds a value outside the listed cases; only the prefix is returned.
    return s;
}

namespace {
// snprintf truncates anything beyond 63 characters; the formats used here stay well under that.
std::string formatted(const char* format, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string dateTimeText(DateTime t) {
    // Zero ticks is treated as "no time" rather than the DateTime origin.
    if (t.ticks == 0) return "(unset)";
    const int64_t ms = t.toUnixMillis();
    // Floors toward minus infinity so that the millisecond remainder stays in 0..999. For example,
    // ms = -1 gives secs = -1 and remainder 999, printed as 1969-12-31T23:59:59.999Z.
    const std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm tm{};
    // gmtime_r reports failure for seconds it cannot express as a calendar date.
    if (!gmtime_r(&secs, &tm)) return "(date out of range)";
    return formatted("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
}

// Produces one readable line per alternative. bool is tested before the integral branch because
// bool is itself integral. Strings are wrapped in quotes without escaping. Any alternative not
// named falls through to its variant index.
std::string scalarText(const Scalar& s) {
    return std::visit(
        [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "(empty)";
            else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
            else if constexpr (std::is_floating_point_v<T>) {
                char buf[32];  // the shortest text that reads back as the same number
                // to_chars without a format writes the shortest round-trip form, well under 32
                // characters for double, and ptr marks its end.
                return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
            }
            else if constexpr (std::is_integral_v<T>) return std::to_string(x);
            else if constexpr (std::is_same_v<T, String>) return "\"" + x + "\"";
            else if constexpr (std::is_same_v<T, DateTime>) return dateTimeText(x);
            else if constexpr (std::is_same_v<T, ByteString>) return "b=" + toBase64(x.data);
            else if constexpr (std::is_same_v<T, LocalizedText>)
                return (x.locale.empty() ? "" : x.locale + ":") + "\"" + x.text + "\"";
            else if constexpr (std::is_same_v<T, QualifiedName>) return std::to_string(x.ns) + ":" + x.name;
            else if constexpr (std::is_same_v<T, NodeId>) return x.toString();
            else if constexpr (std::is_same_v<T, ExpandedNodeId>) return x.nodeId.toString();
            else if constexpr (std::is_same_v<T, StatusCode>) return formatted("0x%08X", x.code);
            else if constexpr (std::is_same_v<T, ExtensionObject>) return "(structure " + x.typeId.toString() + ")";
            else return "(type " + std::to_string(s.index()) + ")";
        },
        s);
}
}  // namespace

// Arrays list at most 32 elements and then the total count; for example, 40 elements end with ",
// ... 40 elements]". An empty array gives "[]", and dimensions are not shown.
std::string toText(const Variant& v) {
    if (!v.isArray) return scalarText(v.scalar);
    constexpr size_t kShown = 32;
    std::string out = "[";
    for (size_t i = 0; i < v.array.size() && i < kShown; ++i) out += (i ? ", " : "") + scalarText(v.array[i]);
    if (v.array.size() > kShown) out += ", ... " + std::to_string(v.array.size()) + " elements";
    return out + "]";
}

// Accepts an optional "ns=<digits>;" prefix, then one of the letters s, b or i followed by '='.
// "g=" text is not accepted. out is reset first, but on a false return it may still hold fields
// set before the failure.
bool NodeId::parse(const std::string& t, NodeId& out) {
    out = NodeId();
    size_t pos = 0;
    if (t.rfind("ns=", 0) == 0) {
        size_t semi = t.find(';');
        // semi == 3 means no digits. semi > 8 means more than five digits, which also keeps n
        // small enough for the range check; "ns=65536;" is rejected below.
        if (semi == std::string::npos || semi == 3 || semi > 8) return false;
        unsigned long n = 0;
        for (size_t i = 3; i < semi; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            n = n * 10 + static_cast<unsigned long>(t[i] - '0');
        }
        if (n > 65535) return false;
        out.ns = static_cast<uint16_t>(n);
        pos = semi + 1;
    }
    // At least a letter and '=' must follow the prefix. "s=" with nothing after it is accepted as
    // an empty string identifier.
    if (t.size() < pos + 2 || t[pos + 1] != '=') return false;
    std::string rest = t.substr(pos + 2);
    if (t[pos] == 's') {
        out.type = Type::String;
        out.text = rest;
        return true;
    }
    if (t[pos] == 'b') {
        out.type = Type::ByteString;
        return fromBase64(rest, out.text);
    }
    // Ten decimal digits fit in uint64_t, so the loop cannot overflow before the 32-bit check.
    // "i=4294967296" is rejected, while leading zeros are accepted.
    if (t[pos] == 'i' && !rest.empty() && rest.size() <= 10) {
        uint64_t v = 0;
        for (char c : rest) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (v > 0xFFFFFFFFu) return false;
        out.numeric = static_cast<uint32_t>(v);
        return true;
    }
    return false;
}

// ---- fixed-size ----
void encode(Encoder& e, bool v) { e.fixed<uint8_t>(v ? 1 : 0); }
// Each fixed-size value is written by Encoder::fixed at its own width. bool goes as one byte 1 or
// 0, and decode treats any nonzero byte as true.
void encode(Encoder& e, int8_t v) { e.fixed(v); }
void encode(Encoder& e, uint8_t v) { e.fixed(v); }
void encode(Encoder& e, int16_t v) { e.fixed(v); }
void encode(Encoder& e, uint16_t v) { e.fixed(v); }
void encode(Encoder& e, int32_t v) { e.fixed(v); }
void encode(Encoder& e, uint32_t v) { e.fixed(v); }
void encode(Encoder& e, int64_t v) { e.fixed(v); }
void encode(Encoder& e, uint64_t v) { e.fixed(v); }
void encode(Encoder& e, float v) { e.fixed(v); }
void encode(Encoder& e, double v) { e.fixed(v); }
// DateTime travels as its raw int64 ticks and StatusCode as its uint32 code, without conversion.
void encode(Encoder& e, DateTime v) { e.fixed(v.ticks); }
void encode(Encoder& e, StatusCode v) { e.fixed(v.code); }

void decode(Decoder& d, bool& v) { v = d.fixed<uint8_t>() != 0; }
void decode(Decoder& d, int8_t& v) { v = d.fixed<int8_t>(); }
void decode(Decoder& d, uint8_t& v) { v = d.fixed<uint8_t>(); }
void decode(Decoder& d, int16_t& v) { v = d.fixed<int16_t>(); }
void decode(Decoder& d, uint16_t& v) { v = d.fixed<uint16_t>(); }
void decode(Decoder& d, int32_t& v) { v = d.fixed<int32_t>(); }
void decode(Decoder& d, uint32_t& v) { v = d.fixed<uint32_t>(); }
void decode(Decoder& d, int64_t& v) { v = d.fixed<int64_t>(); }
void decode(Decoder& d, uint64_t& v) { v = d.fixed<uint64_t>(); }
void decode(Decoder& d, float& v) { v = d.fixed<float>(); }
void decode(Decoder& d, double& v) { v = d.fixed<double>(); }
void decode(Decoder& d, DateTime& v) { v.ticks = d.fixed<int64_t>(); }
void decode(Decoder& d, StatusCode& v) { v.code = d.fixed<uint32_t>(); }

// ---- byte strings ----
namespace {
// An empty string is written as length -1 rather than 0. Because decode turns both -1 and 0 into
// an empty string, a null value and an empty one read back the same.
void encodeBytes(Encoder& e, const std::string& s) {
    if (s.empty()) {
        e.fixed<int32_t>(-1);
        return;
    }
    e.fixed(static_cast<int32_t>(s.size()));
    e.raw(s.data(), s.size());
}
// s is cleared before any check, so every failure leaves it empty. A length larger than the bytes
// left fails before resize, so a bogus length never causes a large allocation.
void decodeBytes(Decoder& d, std::string& s) {
    int32_t n = d.fixed<int32_t>();
    s.clear();
    if (n <= 0) return;
    if (static_cast<size_t>(n) > d.remaining()) {
        d.fail();
        return;
    }
    s.resize(static_cast<size_t>(n));
    d.raw(s.data(), s.size());
}
}  // namespace

void encode(Encoder& e, const String& v) { encodeBytes(e, v); }
void encode(Encoder& e, const ByteString& v) { encodeBytes(e, v.data); }
void encode(Encoder& e, const XmlElement& v) { encodeBytes(e, v.data); }
void decode(Decoder& d, String& v) { decodeBytes(d, v); }
void decode(Decoder& d, ByteString& v) { decodeBytes(d, v.data); }
void decode(Decoder& d, XmlElement& v) { decodeBytes(d, v.data); }

// Writes the three integer fields in order, then the eight data4 bytes exactly as stored; decode
// reads them in the same order.
void encode(Encoder& e, const Guid& v) {
    e.fixed(v.data1);
    e.fixed(v.data2);
    e.fixed(v.data3);
    e.raw(v.data4, 8);
}
void decode(Decoder& d, Guid& v) {
    v.data1 = d.fixed<uint32_t>();
    v.data2 = d.fixed<uint16_t>();
    v.data3 = d.fixed<uint16_t>();
    d.raw(v.data4, 8);
}

// ---- NodeId: the shortest form that holds the identifier ----
namespace {
// Picks the smallest numeric form that holds the value. ns 0 with id 85 takes 2 bytes (0x00 0x55);
// ns 2 with id 1000, or ns 0 with id 300, takes 4 bytes in form 0x01; anything larger takes form
// 0x02. flags are ORed into the top bits of the leading byte for ExpandedNodeId.
void encodeNodeId(Encoder& e, const NodeId& v, uint8_t flags) {
    switch (v.type) {
    case NodeId::Type::Numeric:
        if (v.ns == 0 && v.numeric <= 0xFF) {
            e.fixed<uint8_t>(0x00 | flags);
            e.fixed<uint8_t>(static_cast<uint8_t>(v.numeric));
        } else if (v.ns <= 0xFF && v.numeric <= 0xFFFF) {
            e.fixed<uint8_t>(0x01 | flags);
            e.fixed<uint8_t>(static_cast<uint8_t>(v.ns));
            e.fixed<uint16_t>(static_cast<uint16_t>(v.numeric));
        } else {
            e.fixed<uint8_t>(0x02 | flags);
            e.fixed(v.ns);
            e.fixed(v.numeric);
        }
        return;
    // Non-numeric forms always carry the full 16-bit namespace. String and ByteString identifiers
    // share the text field.
    case NodeId::Type::String:
        e.fixed<uint8_t>(0x03 | flags);
        e.fixed(v.ns);
        encodeBytes(e, v.text);
        return;
    case NodeId::Type::Guid:
        e.fixed<uint8_t>(0x04 | flags);
        e.fixed(v.ns);
        encode(e, v.guid);
        return;
    case NodeId::Type::ByteString:
        e.fixed<uint8_t>(0x05 | flags);
        e.fixed(v.ns);
        encodeBytes(e, v.text);
        return;
    }
}

// The low six bits of the leading byte select the form. The top two bits are returned for the
// caller to interpret. An unknown form fails and leaves the defaults set above.
uint8_t decodeNodeId(Decoder& d, NodeId& v) {
    v.ns = 0;  // reset in place, keeping the text's buffer
    v.type = NodeId::Type::Numeric;
    v.numeric = 0;
    v.text.clear();
    v.guid = Guid();
    uint8_t b = d.fixed<uint8_t>();
    switch (b & 0x3F) {
    case 0x00: v.numeric = d.fixed<uint8_t>(); break;
    case 0x01:
        v.ns = d.fixed<uint8_t>();
        v.numeric = d.fixed<uint16_t>();
        break;
    case 0x02:
        v.ns = d.fixed<uint16_t>();
        v.numeric = d.fixed<uint32_t>();
        break;
    case 0x03:
        v.ns = d.fixed<uint16_t>();
        v.type = NodeId::Type::String;
        decodeBytes(d, v.text);
        break;
    case 0x04:
        v.ns = d.fixed<uint16_t>();
        v.type = NodeId::Type::Guid;
        decode(d, v.guid);
        break;
    case 0x05:
        v.ns = d.fixed<uint16_t>();
        v.type = NodeId::Type::ByteString;
        decodeBytes(d, v.text);
        break;
    default: d.fail();
    }
    return b & 0xC0;
}
}  // namespace

void encode(Encoder& e, const NodeId& v) { encodeNodeId(e, v, 0); }
void decode(Decoder& d, NodeId& v) {
    // Any top bit set in the leading byte fails here, which rejects ExpandedNodeId data in a plain
    // NodeId slot.
    if (decodeNodeId(d, v) != 0) d.fail();  // the expanded flags are not allowed here
}

void encode(Encoder& e, const ExpandedNodeId& v) {
    // 0x80 marks a namespace URI and 0x40 a server index, and the extra fields follow the NodeId
    // in that order. An empty URI with index 0 produces exactly the bytes of a plain NodeId.
    uint8_t flags = (v.namespaceUri.empty() ? 0 : 0x80) | (v.serverIndex ? 0x40 : 0);
    encodeNodeId(e, v.nodeId, flags);
    if (!v.namespaceUri.empty()) encodeBytes(e, v.namespaceUri);
    if (v.serverIndex) e.fixed(v.serverIndex);
}
void decode(Decoder& d, ExpandedNodeId& v) {
    uint8_t flags = decodeNodeId(d, v.nodeId);
    // The extras are cleared first so that any field whose flag is absent keeps its default.
    v.namespaceUri.clear();
    v.serverIndex = 0;
    if (flags & 0x80) decodeBytes(d, v.namespaceUri);
    if (flags & 0x40) v.serverIndex = d.fixed<uint32_t>();
}

// The namespace index comes first, then the name as a length-prefixed string.
void encode(Encoder& e, const QualifiedName& v) {
    e.fixed(v.ns);
    encodeBytes(e, v.name);
}
void decode(Decoder& d, QualifiedName& v) {
    v.ns = d.fixed<uint16_t>();
    decodeBytes(d, v.name);
}

void encode(Encoder& e, const LocalizedText& v) {
    // Bit 0x01 marks a locale and 0x02 a text; empty fields are left out. For example, a text with
    // no locale writes mask 0x02 followed by the text.
    uint8_t mask = (v.locale.empty() ? 0 : 0x01) | (v.text.empty() ? 0 : 0x02);
    e.fixed(mask);
    if (mask & 0x01) encodeBytes(e, v.locale);
    if (mask & 0x02) encodeBytes(e, v.text);
}
void decode(Decoder& d, LocalizedText& v) {
    uint8_t mask = d.fixed<uint8_t>();
    // The reset comes after the mask is read. Mask bits other than 0x01 and 0x02 are ignored.
    v = LocalizedText();
    if (mask & 0x01) decodeBytes(d, v.locale);
    if (mask & 0x02) decodeBytes(d, v.text);
}

void encode(Encoder& e, const ExtensionObject& v) {
    encode(e, v.typeId);
    e.fixed(static_cast<uint8_t>(v.encoding));
    // Any encoding other than None writes an int32 length and the body, including length 0 for an
    // empty body.
    if (v.encoding != ExtensionObject::Encoding::None) {
        e.fixed(static_cast<int32_t>(v.body.size()));
        e.raw(v.body.data(), v.body.size());
    }
}
void decode(Decoder& d, ExtensionObject& v) {
    decode(d, v.typeId);
    uint8_t enc = d.fixed<uint8_t>();
    v.body.clear();
    // Only encoding values 0 to 2 are valid. Value 0 carries no body, so body stays empty.
    if (enc > 2) {
        d.fail();
        return;
    }
    v.encoding = static_cast<ExtensionObject::Encoding>(enc);
    if (enc != 0) decodeBytes(d, v.body);
}

// ---- DataValue ----
void encode(Encoder& e, const DataValue& v) {
    // Each bit is set only for a non-default field, so a zero status, timestamp or picosecond
    // count is omitted and decodes back to the same zero.
    uint8_t mask = (v.value.isEmpty() ? 0 : 0x01) | (v.status.code ? 0x02 : 0) |
                   (v.sourceTimestamp.ticks ? 0x04 : 0) | (v.serverTimestamp.ticks ? 0x08 : 0) |
                   (v.sourcePicoseconds ? 0x10 : 0) | (v.serverPicoseconds ? 0x20 : 0);
    e.fixed(mask);
    if (mask & 0x01) encode(e, v.value);
    if (mask & 0x02) encode(e, v.status);
    // The wire order is source timestamp, source picoseconds, server timestamp, server
    // picoseconds, which differs from the bit order. Decode must read in this same order.
    if (mask & 0x04) encode(e, v.sourceTimestamp);
    if (mask & 0x10) e.fixed(v.sourcePicoseconds);
    if (mask & 0x08) encode(e, v.serverTimestamp);
    if (mask & 0x20) e.fixed(v.serverPicoseconds);
}
void decode(Decoder& d, DataValue& v) {
    // When enter refuses, v is left untouched. leave runs only on the path where enter succeeded.
    if (!d.enter()) return;
    uint8_t mask = d.fixed<uint8_t>();
    if (mask & 0x01) decode(d, v.value);
    else v.value = Variant();
    // Every absent field is reset explicitly so that a reused DataValue keeps no earlier values;
    // decode of value resets it itself.
    v.status = (mask & 0x02) ? StatusCode{d.fixed<uint32_t>()} : StatusCode{};
    v.sourceTimestamp = DateTime{(mask & 0x04) ? d.fixed<int64_t>() : 0};
    v.sourcePicoseconds = (mask & 0x10) ? d.fixed<uint16_t>() : 0;
    v.serverTimestamp = DateTime{(mask & 0x08) ? d.fixed<int64_t>() : 0};
    v.serverPicoseconds = (mask & 0x20) ? d.fixed<uint16_t>() : 0;
    d.leave();
}

// ---- DiagnosticInfo ----
void encode(Encoder& e, const DiagnosticInfo& v) {
    // Bit 0x40 comes from whether inner is set, not from the stored mask. The four int32 fields go
    // out in bit order 0x01, 0x02, 0x08, 0x04, and decode follows the same sequence.
    uint8_t mask = v.mask & 0x3F;
    if (v.inner) mask |= 0x40;
    e.fixed(mask);
    if (mask & 0x01) e.fixed(v.symbolicId);
    if (mask & 0x02) e.fixed(v.namespaceUri);
    if (mask & 0x08) e.fixed(v.locale);
    if (mask & 0x04) e.fixed(v.localizedText);
    if (mask & 0x10) encodeBytes(e, v.additionalInfo);
    if (mask & 0x20) encode(e, v.innerStatusCode);
    if (mask & 0x40) encode(e, *v.inner);
}
void decode(Decoder& d, DiagnosticInfo& v) {
    if (!d.enter()) return;
    v = DiagnosticInfo();
    // Bit 0x40 is kept in the decoded mask and 0x80 is dropped. Each nested inner entry is decoded
    // through this same function, so every level calls enter again.
    v.mask = d.fixed<uint8_t>() & 0x7F;
    if (v.mask & 0x01) v.symbolicId = d.fixed<int32_t>();
    if (v.mask & 0x02) v.namespaceUri = d.fixed<int32_t>();
    if (v.mask & 0x08) v.locale = d.fixed<int32_t>();
    if (v.mask & 0x04) v.localizedText = d.fixed<int32_t>();
    if (v.mask & 0x10) decodeBytes(d, v.additionalInfo);
    if (v.mask & 0x20) decode(d, v.innerStatusCode);
    if (v.mask & 0x40) {
        v.inner = std::make_shared<DiagnosticInfo>();
        decode(d, *v.inner);
    }
    d.leave();
}

// ---- Variant ----
namespace {
// Null writes nothing, because the type byte alone marks it. A null shared_ptr is written as a
// default DataValue or Variant, so the body that the type byte promises is always present.
void encodeScalar(Encoder& e, const Scalar& s) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, std::shared_ptr<DataValue>>) {
                encode(e, x ? *x : DataValue());
            } else if constexpr (std::is_same_v<T, std::shared_ptr<Variant>>) {
                encode(e, x ? *x : Variant());
            } else {
                encode(e, x);
            }
        },
        s);
}

// The wire type number is used directly as the Scalar alternative index, so the order of Scalar's
// alternatives must match the built-in type numbering. Nested values are decoded into fresh
// allocations, and index 0 leaves s as it was.
template <size_t I>
void decodeAlternative(Decoder& d, Scalar& s) {
    using T = std::variant_alternative_t<I, Scalar>;
    if constexpr (std::is_same_v<T, std::shared_ptr<DataValue>>) {
        auto p = std::make_shared<DataValue>();
        decode(d, *p);
        s = std::move(p);
    } else if constexpr (std::is_same_v<T, std::shared_ptr<Variant>>) {
        auto p = std::make_shared<Variant>();
        decode(d, *p);
        s = std::move(p);
    } else if constexpr (!std::is_same_v<T, std::monostate>) {
        T v{};
        decode(d, v);
        s = std::move(v);
    }
}

// The fold tests each index once and at most one matches. A type number outside the variant
// matches nothing and leaves s unchanged.
template <size_t... I>
void decodeScalarOf(Decoder& d, uint8_t type, Scalar& s, std::index_sequence<I...>) {
    ((type == I ? decodeAlternative<I>(d, s) : void()), ...);
}

void decodeScalar(Decoder& d, uint8_t type, Scalar& s) {
    decodeScalarOf(d, type, s, std::make_index_sequence<std::variant_size_v<Scalar>>());
}
}  // namespace

void encode(Encoder& e, const Variant& v) {
    // The type byte comes from v.type(). Arrays add 0x80, plus 0x40 when dimensions are present,
    // followed by the int32 count, the elements and then the dimensions.
    uint8_t type = static_cast<uint8_t>(v.type());
    if (!v.isArray) {
        e.fixed(type);
        encodeScalar(e, v.scalar);
        return;
    }
    e.fixed(static_cast<uint8_t>(type | 0x80 | (v.dimensions.empty() ? 0 : 0x40)));
    e.fixed(static_cast<int32_t>(v.array.size()));
    for (const auto& s : v.array) encodeScalar(e, s);
    if (!v.dimensions.empty()) encode(e, v.dimensions);
}

void decode(Decoder& d, Variant& v) {
    if (!d.enter()) return;
    v.isArray = false;  // reset in place: no temporary of this large type per value
    v.arrayType = BuiltinType::Null;
    v.array.clear();
    v.dimensions.clear();
    // Resets scalar to its first alternative, the null value.
    v.scalar.emplace<0>();
    uint8_t b = d.fixed<uint8_t>();
    uint8_t type = b & 0x3F;
    // Type numbers 0 to 25 go on to decoding, and anything higher fails.
    if (type > 25) {
        d.fail();
    } else if (!(b & 0x80)) {
        // The dimensions flag without the array flag is invalid.
        if (b & 0x40) d.fail();
        else decodeScalar(d, type, v.scalar);
    } else {
        v.isArray = true;
        v.arrayType = static_cast<BuiltinType>(type);
        int32_t n = d.fixed<int32_t>();
        // A positive count of null elements fails. checkCount is asked about n Scalar-sized
        // elements before anything is appended, and once d is no longer ok the loop stops. A count
        // of zero or less leaves the array empty.
        if (n > 0 && (type == 0 || !d.checkCount(n, sizeof(Scalar)))) d.fail();
        for (int32_t i = 0; i < n && d.ok(); ++i) {
            v.array.emplace_back();
            decodeScalar(d, type, v.array.back());
        }
        // Dimensions follow the elements, matching the encoder's order.
        if (b & 0x40) decode(d, v.dimensions);
    }
    d.leave();
}

}  // namespace opcua
