// Variant type numbers of the item browser's "Datatyp" filter, and the OPC UA types they stand
// for. The list is ordered by type number, so a chosen index is the number itself.
//
// How an OPC UA DataType is seen as a variant type (the usual COM interop mapping):
//   Boolean BOOL, SByte I1, Byte UI1, Int16 I2, UInt16 UI2, Int32 I4, UInt32 UI4, Int64 I8,
//   UInt64 UI8, Float R4, Double R8, DateTime DATE, StatusCode UI4, Enumeration I4;
//   String, LocalizedText, QualifiedName, Guid, NodeId, ExpandedNodeId, XmlElement BSTR;
//   ByteString and ExtensionObject ARRAY of UI1; BaseDataType, Number, Integer, UInteger,
//   Variant and DataValue VARIANT; the ns=0 subtypes Duration R8, UtcTime and Date DATE,
//   LocaleId, NumericRange and Time BSTR, IntegerId and Counter UI4.
//   An array (ValueRank 0 or more) is ARRAY of its element's type. Any other DataType is EMPTY:
//   such an item is listed only when the filter is "EMPTY" (any).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "opcua/types.h"

namespace opcprobe {

inline constexpr uint16_t kVtEmpty = 0, kVtI2 = 2, kVtI4 = 3, kVtR4 = 4, kVtR8 = 5, kVtDate = 7, kVtBstr = 8,
                          kVtBool = 11, kVtVariant = 12, kVtI1 = 16, kVtUi1 = 17, kVtUi2 = 18, kVtUi4 = 19,
                          kVtI8 = 20, kVtUi8 = 21;
inline constexpr uint16_t kVtArray = 0x2000;

// "EMPTY", "NULL", "I2", ... "LPWSTR": the 32 names of the filter list.
extern const std::array<const char*, 32> kVarTypeNames;

uint16_t VarTypeOfBuiltin(opcua::BuiltinType type);
// A variable's DataType and ValueRank attributes as one variant type number.
uint16_t VarTypeOfDataType(const opcua::NodeId& dataType, int32_t valueRank);
// Whether a leaf of type `varType` passes the filter index (0 passes all).
inline bool VarTypeMatches(uint16_t filter, uint16_t varType) { return filter == 0 || filter == varType; }

// The built-in type behind a DataType NodeId, Null when it is not one the table knows.
opcua::BuiltinType BuiltinOfDataType(const opcua::NodeId& dataType);

// The text a person typed as a value of `type`: numbers in range (a whole number for the
// integer types), "true"/"false" or a number for Boolean; texts as they are. False when the
// text does not fit the type; a type not listed here gets the text as a String.
bool TextToVariant(const std::string& text, opcua::BuiltinType type, opcua::Variant& out);

}  // namespace opcprobe
