// The built-in types of the OPC UA binary encoding, as plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace opcua {

// UTF-8 text. An empty text is sent as the null string (length -1).
using String = std::string;

struct ByteString {
    std::string data;
    bool operator==(const ByteString&) const = default;
};

struct XmlElement {
    std::string data;
    bool operator==(const XmlElement&) const = default;
};

// 100 ns intervals since 1601-01-01 UTC; 0 means "not set".
struct DateTime {
    int64_t ticks = 0;
    static DateTime now();
    static DateTime fromUnixMillis(int64_t ms);
    int64_t toUnixMillis() const;
    bool operator==(const DateTime&) const = default;
};

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const Guid&) const = default;
};

struct StatusCode {
    uint32_t code = 0;
    bool isGood() const { return (code & 0xC0000000u) == 0; }
    bool isBad() const { return (code & 0x80000000u) != 0; }
    bool operator==(const StatusCode&) const = default;
};

struct NodeId {
    enum class Type : uint8_t { Numeric, String, Guid, ByteString };
    uint16_t ns = 0;
    Type type = Type::Numeric;
    uint32_t numeric = 0;
    std::string text;  // String and ByteString identifiers
    Guid guid;

    NodeId() = default;
    NodeId(uint16_t n, uint32_t id) : ns(n), numeric(id) {}
    NodeId(uint16_t n, std::string s) : ns(n), type(Type::String), text(std::move(s)) {}
    bool isNull() const { return ns == 0 && type == Type::Numeric && numeric == 0; }
    bool operator==(const NodeId&) const = default;
    // "ns=1;s=COM1.x", "i=85": the text form used by other stacks.
    std::string toString() const;
    static bool parse(const std::string& text, NodeId& out);
};

struct NodeIdHash {
    size_t operator()(const NodeId& id) const {
        size_t h = std::hash<uint32_t>()(id.ns * 31u + static_cast<uint32_t>(id.type));
        if (id.type == NodeId::Type::Numeric) return h ^ std::hash<uint32_t>()(id.numeric);
        if (id.type == NodeId::Type::Guid) return h ^ std::hash<uint32_t>()(id.guid.data1);
        return h ^ std::hash<std::string>()(id.text);
    }
};

struct ExpandedNodeId {
    NodeId nodeId;
    std::string namespaceUri;
    uint32_t serverIndex = 0;
    bool operator==(const ExpandedNodeId&) const = default;
};

struct QualifiedName {
    uint16_t ns = 0;
    std::string name;
    bool operator==(const QualifiedName&) const = default;
};

struct LocalizedText {
    std::string locale;
    std::string text;
    bool operator==(const LocalizedText&) const = default;
};

// A structure carried opaquely: the binary body stays encoded until a service asks for it.
struct ExtensionObject {
    enum class Encoding : uint8_t { None = 0, Binary = 1, Xml = 2 };
    NodeId typeId;
    Encoding encoding = Encoding::None;
    std::string body;
    bool operator==(const ExtensionObject&) const = default;
};

struct DiagnosticInfo {
    uint8_t mask = 0;  // which of the parts below are present (bits as on the wire)
    int32_t symbolicId = 0;
    int32_t namespaceUri = 0;
    int32_t locale = 0;
    int32_t localizedText = 0;
    std::string additionalInfo;
    StatusCode innerStatusCode;
    std::shared_ptr<DiagnosticInfo> inner;
    bool operator==(const DiagnosticInfo& o) const;
};

struct Variant;
struct DataValue;

// The alternative's index is the built-in type id (0 = null Variant).
using Scalar = std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                            uint64_t, float, double, String, DateTime, Guid, ByteString, XmlElement, NodeId,
                            ExpandedNodeId, StatusCode, QualifiedName, LocalizedText, ExtensionObject,
                            std::shared_ptr<DataValue>, std::shared_ptr<Variant>, DiagnosticInfo>;

enum class BuiltinType : uint8_t {
    Null = 0,
    Boolean,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    String,
    DateTime,
    Guid,
    ByteString,
    XmlElement,
    NodeId,
    ExpandedNodeId,
    StatusCode,
    QualifiedName,
    LocalizedText,
    ExtensionObject,
    DataValue,
    Variant,
    DiagnosticInfo
};

struct Variant {
    Scalar scalar;  // when not an array
    bool isArray = false;
    BuiltinType arrayType = BuiltinType::Null;
    std::vector<Scalar> array;        // elements all of arrayType
    std::vector<int32_t> dimensions;  // empty: one dimension

    Variant() = default;
    template <class T>
    static Variant of(T v) {
        Variant r;
        r.scalar = Scalar(std::in_place_type<T>, std::move(v));
        return r;
    }
    template <class T>
    static Variant arrayOf(const std::vector<T>& items) {
        Variant r;
        r.isArray = true;
        r.arrayType = static_cast<BuiltinType>(Scalar(std::in_place_type<T>).index());
        r.array.reserve(items.size());
        for (const auto& i : items) r.array.emplace_back(std::in_place_type<T>, i);
        return r;
    }
    BuiltinType type() const { return isArray ? arrayType : static_cast<BuiltinType>(scalar.index()); }
    bool isEmpty() const { return !isArray && scalar.index() == 0; }
    template <class T>
    const T* get() const {
        return isArray ? nullptr : std::get_if<T>(&scalar);
    }
    bool operator==(const Variant& o) const;
};

// A value as a person reads it: numbers in full, texts quoted, DateTime in ISO 8601 UTC,
// ByteString in base64, arrays as "[a, b]" (long ones cut after 32 elements).
std::string toText(const Variant& v);

struct DataValue {
    Variant value;             // present unless empty
    StatusCode status;         // present unless Good
    DateTime sourceTimestamp;  // present unless 0
    DateTime serverTimestamp;
    uint16_t sourcePicoseconds = 0;
    uint16_t serverPicoseconds = 0;
    bool operator==(const DataValue&) const = default;
};

}  // namespace opcua
