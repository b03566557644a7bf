// The item browser's choice of leaves: a name filter, a variant type and access rights.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connection_u.h"

namespace opcprobe {

inline constexpr uint8_t kRightsReadable = 1, kRightsWritable = 2;  // as the AccessLevel bits

struct TLeafInfo {
  TBrowseEntry Entry;
  uint16_t VarType = 0;  // see vartype_u.h
  uint8_t Access = 0;    // AccessLevel and UserAccessLevel together: what this user may do
};

// The DA browse filter: "*" any run of characters, "?" any one, "#" a digit, "[abc]" or
// "[a-z]" one of them, "[!abc]" none of them; letters without regard to case. An empty filter
// takes every name.
bool MatchesFilter(const std::string& name, const std::string& filter);

// Reads DataType, ValueRank, AccessLevel and UserAccessLevel of the leaves. False, with the
// reason, when the read failed.
bool ReadLeafInfo(TOPCConnection& connection, const std::vector<TBrowseEntry>& leaves,
                  std::vector<TLeafInfo>& out, std::string* error);

// Whether a leaf passes: the filter on its name, the type (0 for any) and every asked right.
bool LeafPasses(const TLeafInfo& leaf, const std::string& filter, uint16_t varType, uint8_t rights);

}  // namespace opcprobe
