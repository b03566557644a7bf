// The binary encoding against byte strings: the OPC UA examples for the built-ins, and
// structures as the independent peer (node-opcua 2.182.2) encodes them.
#include <gtest/gtest.h>

#include "opcua/binary.h"
#include "opcua/node_ids.h"

using namespace opcua;

namespace {

// Each byte becomes two lower-case digits, high nibble first: 0xCA gives 'c' (0xCA >> 4 = 12) then
// 'a' (0xCA & 15 = 10). Reading through unsigned char keeps bytes above 0x7f from indexing `d`
// with a negative value.
std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

// Reads the text two digits at a time, so "0c05" gives the bytes 0x0c and 0x05. The `i + 1 <
// h.size()` bound drops a trailing odd digit instead of reading past the end.
std::string unhex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return s;
}

// Decodes one `T` from the start of `bytes` and checks the decoder's ok flag against `expectOk`.
// On success it also requires every byte to be consumed, so a decoder that stops early fails here.
// When failure is expected, the leftover bytes are not checked.
template <class T>
T decodeAll(const std::string& bytes, bool expectOk = true) {
    T v{};
    Decoder d(bytes);
    decode(d, v);
    EXPECT_EQ(d.ok(), expectOk);
    if (expectOk) {
        EXPECT_EQ(d.remaining(), 0u) << "trailing bytes";
    }
    return v;
}

// Three checks: the encoding of `v` equals the expected bytes, those bytes decode cleanly, and the
// decoded value encodes back to the same bytes. The decoded value is compared only through its
// re-encoding, so a field the decoder drops shows up as a byte difference.
template <class T>
void expectRoundTrip(const T& v, const std::string& expectedHex) {
    EXPECT_EQ(hex(encodeToString(v)), expectedHex);
    T back = decodeAll<T>(unhex(expectedHex));
    EXPECT_EQ(hex(encodeToString(back)), expectedHex);
}

TEST(Encoding, builtInScalarsMatchTheStandardsOwnExamples) {
    // Every value is little-endian. 1000000000 is 0x3B9ACA00, which goes out as 00 ca 9a 3b. -4 as
    // Int16 is 0xfffc, which goes out as fc ff. -6.5f has the bit pattern 0xC0D00000, which goes
    // out as 00 00 d0 c0.
    expectRoundTrip(int32_t{1000000000}, "00ca9a3b");
    expectRoundTrip(int16_t{-4}, "fcff");
    expectRoundTrip(-6.5f, "0000d0c0");
    expectRoundTrip(true, "01");
    // The Int32 length prefix counts bytes, not characters: three UTF-8 bytes plus "Boy" give
    // 06000000.
    expectRoundTrip(String("\xE6\xB0\xB4"
                           "Boy"),
                    "06000000e6b0b4426f79");
    // Length -1 both ways, so an empty String and a null String decode to the same value.
    expectRoundTrip(String(), "ffffffff");  // empty goes as the null string
    // Data1 is written as a little-endian UInt32 (912b9672), Data2 and Data3 as little-endian
    // UInt16 (75fa, e64a), and the eight Data4 bytes in their given order.
    Guid g{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    expectRoundTrip(g, "912b967275fae64a8d28b404dc7daf63");
}

TEST(Encoding, nodeIdUsesTheShortestFormThatHoldsTheIdentifier) {
    // The first byte names the form. 00 is two-byte (namespace 0, id up to 255). 01 is four-byte
    // (namespace up to 255, id up to 65535), so 256 already needs it. 02 is full numeric (UInt16
    // namespace, UInt32 id): namespace 300 goes as 2c01, and id 70000 (0x11170) as 70110100. 03 is
    // a string id.
    struct Case {
        NodeId id;
        const char* hex;
    } cases[] = {
        {NodeId(0, ids::DataTypeDictionaryType), "0048"},  // two-byte
        {NodeId(5, 1025), "01050104"},                     // four-byte
        {NodeId(0, 256), "01000001"},
        {NodeId(300, 1), "022c0101000000"},  // numeric
        {NodeId(0, 70000),
         "020000701101"
         "00"},
        {NodeId(1, "Hot\xE6\xB0\xB4"), "03010006000000486f74e6b0b4"},  // string
    };
    for (const auto& c : cases) {
        // Names the id in any failure, since all cases share one loop.
        SCOPED_TRACE(c.id.toString());
        expectRoundTrip(c.id, c.hex);
    }
    // The Guid form is built field by field: form byte 04, namespace 0400, then the Guid bytes
    // laid out as in the scalar test.
    NodeId guid;
    guid.ns = 4;
    guid.type = NodeId::Type::Guid;
    guid.guid = Guid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    expectRoundTrip(guid, "040400912b967275fae64a8d28b404dc7daf63");
}

TEST(Encoding, expandedNodeIdCarriesUriAndServerIndexFlags) {
    // The first byte c0 is the two-byte form 00 with the namespace-URI flag 0x80 and the
    // server-index flag 0x40 set. The id byte 48, the URI string "urn:x" (length 5) and the UInt32
    // server index 2 follow.
    ExpandedNodeId e{NodeId(0, ids::DataTypeDictionaryType), "urn:x", 2};
    expectRoundTrip(e, "c0480500000075726e3a7802000000");
    // With `expectOk` false, only the failure is checked; the leftover byte is not.
    decodeAll<NodeId>(unhex("c048"), false);  // the flags are refused in a plain NodeId
}

TEST(Encoding, qualifiedNameAndLocalizedTextEncodeOnlyTheirPresentParts) {
    // QualifiedName is a UInt16 namespace (0100) followed by the name as a String.
    expectRoundTrip(QualifiedName{1, "Ab"}, "0100020000004162");
    // The mask bit 0x01 marks a locale and 0x02 a text. An empty part is left out entirely, so
    // text alone gives mask 02, both give 03, and neither gives the single byte 00.
    expectRoundTrip(LocalizedText{"", "Hi"}, "02020000004869");
    expectRoundTrip(LocalizedText{"en", "Hi"}, "0302000000656e020000004869");
    expectRoundTrip(LocalizedText{}, "00");
}

TEST(Encoding, variantScalarsArraysAndDimensions) {
    // The type byte's low bits carry the type id: 06 Int32, 0b Double, 0c String. 0x80 marks an
    // array, written as a count and then the elements, so an empty array is 8c with count 0. 0x40
    // marks dimensions, which follow the elements as their own counted Int32 array. In the last
    // case, 98 is a Variant array (0x18 | 0x80) holding one Boolean variant, 01 01.
    expectRoundTrip(Variant(), "00");
    expectRoundTrip(Variant::of<int32_t>(5), "0605000000");
    expectRoundTrip(Variant::of<double>(1.0), "0b000000000000f03f");
    expectRoundTrip(Variant::of<String>("ab"), "0c020000006162");
    Variant arr = Variant::arrayOf<int32_t>({1, 2});
    expectRoundTrip(arr, "86020000000100000002000000");
    arr.dimensions = {1, 2};
    expectRoundTrip(arr, "c6020000000100000002000000020000000100000002000000");
    expectRoundTrip(Variant::arrayOf<String>({}), "8c00000000");
    Variant nested = Variant::arrayOf<std::shared_ptr<Variant>>({std::make_shared<Variant>(Variant::of<bool>(true))});
    expectRoundTrip(nested, "98010000000101");
}

TEST(Encoding, dataValueMaskMatchesThePresentParts) {
    // A DataValue with nothing set is the mask byte alone.
    DataValue dv;
    expectRoundTrip(dv, "00");
    dv.value = Variant::of<uint8_t>(7);
    dv.status = StatusCode{status::BadNodeIdUnknown};
    dv.sourceTimestamp = DateTime{1};
    dv.sourcePicoseconds = 2;
    dv.serverTimestamp = DateTime{3};
    // The mask 3f covers the bits 0x01 value, 0x02 status, 0x04 source time, 0x08 server time,
    // 0x10 source picoseconds and 0x20 server picoseconds. On the wire, though, source picoseconds
    // come before server time. DateTime is an Int64, picoseconds a UInt16, and the status a
    // little-endian UInt32.
    dv.serverPicoseconds = 4;
    // value, status, source time, source picoseconds, server time, server picoseconds
    expectRoundTrip(dv,
                    "3f"
                    "0307"
                    "0000348"
                    "0"
                    "0100000000000000"
                    "0200"
                    "0300000000000000"
                    "0400");
}

TEST(Encoding, extensionObjectKeepsItsBinaryBodyAndUnwrapsByTypeId) {
    // Trigger as Int32 02000000, deadband type as UInt32 01000000, then 0.5 as a double
    // (0x3FE0000000000000, little-endian).
    DataChangeFilter f;
    f.trigger = DataChangeTrigger::StatusValueTimestamp;
    f.deadbandType = 1;
    f.deadbandValue = 0.5;
    // The body as node-opcua encodes the same filter.
    EXPECT_EQ(hex(encodeToString(f)), "0200000001000000000000000000e03f");
    ExtensionObject x = wrap(f);
    // Four-byte NodeId 0x02d4, encoding byte 01 for a binary body, body length 0x10 = 16, then the
    // body bytes unchanged.
    expectRoundTrip(x,
                    "0100d402"
                    "01"
                    "10000000"
                    "02000000010000000000000000"
                    "00e03f");
    DataChangeFilter back;
    // unwrap checks the type id before decoding the body, so the same object fails to unwrap as a
    // different structure.
    ASSERT_TRUE(unwrap(decodeAll<ExtensionObject>(encodeToString(x)), back));
    EXPECT_EQ(back.deadbandValue, 0.5);
    StatusChangeNotification other;
    EXPECT_FALSE(unwrap(x, other));
    // An empty object is the null two-byte NodeId (00 00) and encoding byte 00, with no body.
    expectRoundTrip(ExtensionObject{}, "000000");
}

TEST(Encoding, diagnosticInfoWritesFieldsInWireOrderAndNests) {
    DiagnosticInfo di;
    // The mask bits set here add up to 0x2d. The expected 6d also has 0x40 (inner diagnostic),
    // which comes from `inner` being set, not from `mask`. The fields go out as symbolic id,
    // locale, localized text: locale before text, whatever the bit order.
    di.mask = 0x01 | 0x04 | 0x08 | 0x20;
    di.symbolicId = 1;
    di.localizedText = 2;
    di.locale = 3;
    di.innerStatusCode = StatusCode{status::BadInternalError};
    di.inner = std::make_shared<DiagnosticInfo>();
    di.inner->mask = 0x10;
    di.inner->additionalInfo = "x";
    // symbolic id, locale, localized text, inner status, inner diagnostic (additional info)
    expectRoundTrip(di,
                    "6d"
                    "01000000"
                    "03000000"
                    "02000000"
                    "00000280"
                    "10"
                    "0100000078");
}

// The peer's header starts with a 2-byte null token, an 8-byte timestamp and two UInt32s, so the
// audit entry id length sits at bytes 18 to 21 (00000000 from the peer, ffffffff from us).
// Comparing from byte 24 skips it. The second node is four-byte 0x08d0 = 2256 with attribute 3.
TEST(Encoding, readRequestDecodesFromThePeerAndEncodesTheSameBody) {
    // ReadRequest as node-opcua 2.182.2 encodes it (two nodes, TimestampsToReturn Both).
    std::string peer = unhex(
        "0000e034b058283dda01070000000000000000000000102700000000000000000000000000020000000200000003"
        "010011000000434f4d312e4465765b315d2e56616c75650d000000ffffffff0000ffffffff0100d00803000000ff"
        "ffffff0000ffffffff");
    ReadRequest r = decodeAll<ReadRequest>(peer);
    EXPECT_EQ(r.requestHeader.requestHandle, 7u);
    EXPECT_EQ(r.requestHeader.timeoutHint, 10000u);
    EXPECT_EQ(DateTime(r.requestHeader.timestamp).toUnixMillis(), 1704164645678);
    EXPECT_EQ(r.timestampsToReturn, TimestampsToReturn::Both);
    ASSERT_EQ(r.nodesToRead.size(), 2u);
    EXPECT_EQ(r.nodesToRead[0].nodeId, NodeId(1, "COM1.Dev[1].Value"));
    EXPECT_EQ(r.nodesToRead[0].attributeId, 13u);
    EXPECT_EQ(r.nodesToRead[1].nodeId, NodeId(0, ids::Server_ServerStatus));
    EXPECT_EQ(r.nodesToRead[1].attributeId, 3u);
    // The peer sends the empty audit entry id with length 0, we send null: the rest is identical.
    std::string ours = encodeToString(r);
    EXPECT_EQ(hex(ours.substr(24)), hex(peer.substr(24)));
    // 631 is the numeric id written before the body when the request is sent.
    EXPECT_EQ(ReadRequest::binaryEncodingId, 631u);
}

// The cases are a String of length 5 with 3 bytes, an Int32 array counting 0x7fffffff, type bits
// 63, NodeId form 07, a Double with 2 of 8 bytes, encoding byte 3, and a null-type array claiming
// 2 elements.
TEST(Encoding, malformedInputFailsWithoutReadingPastTheEnd) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"string longer than the input", unhex("0c05000000616263")},
        {"array count beyond the input", unhex("86ffffff7f01000000")},
        {"unknown variant type", unhex("3f")},
        {"NodeId of unknown form", unhex("0700")},
        {"truncated double", unhex("0b0000")},
        {"extension object encoding 3", unhex("000003")},
        {"null-typed array with elements", unhex("8002000000")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(c.bytes);
        Variant v;
        NodeId n;
        ExtensionObject x;
        // The decoder is chosen from the case's description text, so renaming a case can change
        // which type it exercises.
        if (std::string(c.what).find("NodeId") != std::string::npos)
            decode(d, n);
        else if (std::string(c.what).find("extension") != std::string::npos)
            decode(d, x);
        else
            decode(d, v);
        EXPECT_FALSE(d.ok());
    }
}

TEST(Encoding, deeplyNestedVariantsAreRefusedNotRecursedWithoutBound) {
    std::string bytes;
    // Each 9801000000 is a Variant array of one element whose element starts the next copy, giving
    // 10000 levels in 50000 bytes. The decoder must stop at its depth limit with this status
    // instead of recursing to the end.
    for (int i = 0; i < 10000; ++i) bytes += unhex("9801000000");  // array of one variant, nested
    Decoder d(bytes);
    Variant v;
    decode(d, v);
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(d.status(), status::BadEncodingLimitsExceeded);
}

TEST(Encoding, arraysOfTinyElementsCannotMultiplyAMessageInMemory) {
    // A million Booleans: 1 MB on the wire, a hundred times that as decoded variants.
    const int32_t n = 1000000;
    // 0x81 is a Boolean array. The count is copied from `n` as it sits in memory, followed by a
    // million zero bytes.
    std::string bytes(1, '\x81');
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes.append(static_cast<size_t>(n), '\0');
    Decoder d(bytes);
    Variant v;
    decode(d, v);
    EXPECT_EQ(d.status(), status::BadEncodingLimitsExceeded);
    // The refused array leaves nothing decoded behind.
    EXPECT_TRUE(v.array.empty());

    // The same budget lets an ordinary array through.
    const std::string three("\x81\x03\x00\x00\x00\x01\x00\x01", 8);
    Decoder small(three);
    decode(small, v);
    EXPECT_TRUE(small.ok());
    EXPECT_EQ(v.array.size(), 3u);
}

TEST(Encoding, nodeIdTextFormParsesAndPrints) {
    NodeId id;
    ASSERT_TRUE(NodeId::parse("ns=1;s=COM1.Прибор[1].Канал", id));
    EXPECT_EQ(id, NodeId(1, "COM1.Прибор[1].Канал"));
    ASSERT_TRUE(NodeId::parse("i=2256", id));
    EXPECT_EQ(id.toString(), "i=2256");
    // The cases cover an empty namespace, a namespace above 65535, an empty or non-numeric id, an
    // unknown type letter, an id above the UInt32 range, and malformed base64.
    for (const char* bad : {"", "ns=;i=1", "ns=70000;i=1", "i=", "i=12x", "x=1", "i=99999999999", "b=QUJ", "b=QU=D",
                            "b=QUJD*A==", "b=Q===", "ns=1;b=A="})
        EXPECT_FALSE(NodeId::parse(bad, id)) << bad;
    // ByteString identifiers print as base64, so that the text parses back to the same id.
    for (std::string bytes :
         {std::string(), std::string("\x00\xff", 2), std::string("abc"), std::string("abcd"), std::string("abcde")}) {
        NodeId b;
        b.ns = 3;
        b.type = NodeId::Type::ByteString;
        b.text = bytes;
        ASSERT_TRUE(NodeId::parse(b.toString(), id)) << b.toString();
        EXPECT_EQ(id, b) << b.toString();
    }
    ASSERT_TRUE(NodeId::parse("ns=2;b=AP8=", id));
    EXPECT_EQ(id.text, std::string("\x00\xff", 2));
}

TEST(Encoding, valuesPrintAsTextOfTheirType) {
    NodeId bytesId;
    bytesId.type = NodeId::Type::ByteString;
    bytesId.text = "ab";
    struct Case {
        Variant value;
        const char* text;
    } cases[] = {
        {Variant(), "(empty)"},
        {Variant::of<String>("Канал"), "\"Канал\""},
        {Variant::of<double>(12.500001), "12.500001"},
        {Variant::of<float>(0.1f), "0.1"},
        {Variant::of<int64_t>(-9000000000), "-9000000000"},
        {Variant::of<uint16_t>(65535), "65535"},
        {Variant::of<uint8_t>(255), "255"},
        {Variant::of<bool>(true), "true"},
        {Variant::of<ByteString>(ByteString{std::string("\x00\xff", 2)}), "b=AP8="},
        {Variant::of<LocalizedText>(LocalizedText{"en", "Running"}), "en:\"Running\""},
        {Variant::of<LocalizedText>(LocalizedText{"", "x"}), "\"x\""},
        {Variant::of<DateTime>(DateTime::fromUnixMillis(1700000000123)), "2023-11-14T22:13:20.123Z"},
        {Variant::of<NodeId>(bytesId), "b=YWI="},
        {Variant::arrayOf<String>({"a", "b"}), "[\"a\", \"b\"]"},
        {Variant::arrayOf<uint32_t>({}), "[]"},
    };
    // Strings print quoted, a locale prefixes its text with a colon, DateTime prints as UTC with
    // milliseconds, and ByteStrings and ByteString ids print as b= plus base64.
    for (const auto& c : cases) EXPECT_EQ(toText(c.value), c.text);
    std::vector<int32_t> many(40, 7);
    // Forty elements are enough for the printer to cut the list short and end it with the element
    // count.
    const std::string longText = toText(Variant::arrayOf<int32_t>(many));
    EXPECT_NE(longText.find("... 40 elements]"), std::string::npos) << longText;
}

}  // namespace
