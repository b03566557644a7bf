// The OPC UA binary encoding: little-endian built-ins and, through each generated structure's
// field list, every structure of the services.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "opcua/generated_types.h"
#include "opcua/status_codes.h"

namespace opcua {

class Encoder {
public:
    explicit Encoder(std::string& out) : out_(out) {}
    void raw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
    template <class T>
    void fixed(T v) {
        static_assert(std::is_arithmetic_v<T>);
        raw(&v, sizeof v);  // the targets are little-endian x86-64, as the wire
    }
    std::string& buffer() { return out_; }

private:
    std::string& out_;
};

// Reads from a byte range; the first failure sticks (status() != Good) and every later read
// yields zeros, so callers check once at the end.
class Decoder {
public:
    Decoder(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), n_(size) {}
    explicit Decoder(const std::string& s) : Decoder(s.data(), s.size()) {}
    bool raw(void* dst, size_t n) {
        if (!ok() || n > n_ - pos_) {
            fail();
            std::memset(dst, 0, n);
            return false;
        }
        std::memcpy(dst, p_ + pos_, n);
        pos_ += n;
        return true;
    }
    template <class T>
    T fixed() {
        T v{};
        raw(&v, sizeof v);
        return v;
    }
    // A declared count must fit in what is left, at least one byte per element, and the
    // elements, `elementSize` bytes each once decoded, must fit in the decoding budget: an
    // element of one byte on the wire can cost a hundred in memory, so a hostile message of
    // tiny elements would otherwise multiply its size many times over.
    bool checkCount(int32_t n, size_t elementSize) {
        if (n <= 0) return ok();
        if (static_cast<size_t>(n) > remaining()) {
            fail();
        } else if (static_cast<size_t>(n) * elementSize > budget_) {
            fail(status::BadEncodingLimitsExceeded);
        } else {
            budget_ -= static_cast<size_t>(n) * elementSize;
        }
        return ok();
    }
    void fail(uint32_t code = status::BadDecodingError) {
        if (status_ == status::Good) status_ = code;
    }
    bool ok() const { return status_ == status::Good; }
    uint32_t status() const { return status_; }
    size_t remaining() const { return n_ - pos_; }
    size_t position() const { return pos_; }
    // Nesting of Variants, DataValues and DiagnosticInfos is bounded against stack exhaustion.
    bool enter() {
        if (++depth_ > kMaxDepth) fail(status::BadEncodingLimitsExceeded);
        return ok();
    }
    void leave() { --depth_; }

private:
    static constexpr int kMaxDepth = 50;
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    int depth_ = 0;
    size_t budget_ = size_t{64} << 20;  // bytes of array elements one message may decode into
    uint32_t status_ = status::Good;
};

template <class T>
concept GeneratedStruct = requires { T::binaryEncodingId; };

// Built-ins.
void encode(Encoder& e, bool v);
void encode(Encoder& e, int8_t v);
void encode(Encoder& e, uint8_t v);
void encode(Encoder& e, int16_t v);
void encode(Encoder& e, uint16_t v);
void encode(Encoder& e, int32_t v);
void encode(Encoder& e, uint32_t v);
void encode(Encoder& e, int64_t v);
void encode(Encoder& e, uint64_t v);
void encode(Encoder& e, float v);
void encode(Encoder& e, double v);
void encode(Encoder& e, const String& v);
void encode(Encoder& e, DateTime v);
void encode(Encoder& e, const Guid& v);
void encode(Encoder& e, const ByteString& v);
void encode(Encoder& e, const XmlElement& v);
void encode(Encoder& e, const NodeId& v);
void encode(Encoder& e, const ExpandedNodeId& v);
void encode(Encoder& e, StatusCode v);
void encode(Encoder& e, const QualifiedName& v);
void encode(Encoder& e, const LocalizedText& v);
void encode(Encoder& e, const ExtensionObject& v);
void encode(Encoder& e, const DataValue& v);
void encode(Encoder& e, const Variant& v);
void encode(Encoder& e, const DiagnosticInfo& v);

void decode(Decoder& d, bool& v);
void decode(Decoder& d, int8_t& v);
void decode(Decoder& d, uint8_t& v);
void decode(Decoder& d, int16_t& v);
void decode(Decoder& d, uint16_t& v);
void decode(Decoder& d, int32_t& v);
void decode(Decoder& d, uint32_t& v);
void decode(Decoder& d, int64_t& v);
void decode(Decoder& d, uint64_t& v);
void decode(Decoder& d, float& v);
void decode(Decoder& d, double& v);
void decode(Decoder& d, String& v);
void decode(Decoder& d, DateTime& v);
void decode(Decoder& d, Guid& v);
void decode(Decoder& d, ByteString& v);
void decode(Decoder& d, XmlElement& v);
void decode(Decoder& d, NodeId& v);
void decode(Decoder& d, ExpandedNodeId& v);
void decode(Decoder& d, StatusCode& v);
void decode(Decoder& d, QualifiedName& v);
void decode(Decoder& d, LocalizedText& v);
void decode(Decoder& d, ExtensionObject& v);
void decode(Decoder& d, DataValue& v);
void decode(Decoder& d, Variant& v);
void decode(Decoder& d, DiagnosticInfo& v);

template <class T>
    requires std::is_enum_v<T>
void encode(Encoder& e, T v) {
    encode(e, static_cast<int32_t>(v));
}
template <class T>
    requires std::is_enum_v<T>
void decode(Decoder& d, T& v) {
    int32_t i = 0;
    decode(d, i);
    v = static_cast<T>(i);
}

template <GeneratedStruct T>
void encode(Encoder& e, const T& v);
template <GeneratedStruct T>
void decode(Decoder& d, T& v);

// Arrays: Int32 count (-1 = null, sent for none), then the elements.
template <class T>
void encode(Encoder& e, const std::vector<T>& v) {
    if (v.empty()) {
        encode(e, int32_t{-1});
        return;
    }
    encode(e, static_cast<int32_t>(v.size()));
    for (const auto& x : v) encode(e, x);
}
inline void encode(Encoder& e, const std::vector<bool>& v) {
    encode(e, v.empty() ? int32_t{-1} : static_cast<int32_t>(v.size()));
    for (bool x : v) encode(e, x);
}
template <class T>
void decode(Decoder& d, std::vector<T>& v) {
    int32_t n = 0;
    decode(d, n);
    v.clear();
    if (n <= 0 || !d.checkCount(n, sizeof(T))) return;
    // Grown as elements decode: a count that lies costs no more memory than the input backs.
    v.reserve(std::min<size_t>(static_cast<size_t>(n), 1024));
    for (int32_t i = 0; i < n && d.ok(); ++i) {
        v.emplace_back();
        decode(d, v.back());
    }
}
inline void decode(Decoder& d, std::vector<bool>& v) {
    int32_t n = 0;
    decode(d, n);
    v.clear();
    if (n <= 0 || !d.checkCount(n, 1)) return;
    for (int32_t i = 0; i < n && d.ok(); ++i) {
        bool b = false;
        decode(d, b);
        v.push_back(b);
    }
}

template <GeneratedStruct T>
void encode(Encoder& e, const T& v) {
    T::forEachField(v, [&](const auto& f) { encode(e, f); });
}
template <GeneratedStruct T>
void decode(Decoder& d, T& v) {
    T::forEachField(v, [&](auto& f) {
        if (d.ok()) decode(d, f);
    });
}

// A structure wrapped in an ExtensionObject with its binary encoding id.
template <GeneratedStruct T>
ExtensionObject wrap(const T& v) {
    ExtensionObject x;
    x.typeId = NodeId(0, T::binaryEncodingId);
    x.encoding = ExtensionObject::Encoding::Binary;
    Encoder e(x.body);
    encode(e, v);
    return x;
}
// Decodes the body when the ExtensionObject carries a T; false otherwise.
template <GeneratedStruct T>
bool unwrap(const ExtensionObject& x, T& out) {
    if (x.encoding != ExtensionObject::Encoding::Binary || x.typeId != NodeId(0, T::binaryEncodingId))
        return false;
    Decoder d(x.body);
    decode(d, out);
    return d.ok();
}

template <class T>
std::string encodeToString(const T& v) {
    std::string s;
    Encoder e(s);
    encode(e, v);
    return s;
}

}  // namespace opcua
