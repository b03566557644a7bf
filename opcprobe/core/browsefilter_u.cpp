/*
 * Matches item names against a DA-style filter and selects leaves by type and rights. Both name
 * and filter are decoded from UTF-8 into code points, with Latin and Cyrillic capitals folded to
 * small letters. A greedy wildcard matcher then compares them. ReadLeafInfo reads four attributes
 * per leaf in batches into TLeafInfo records, and LeafPasses checks a record against the filter, a
 * variant type and the asked rights.
 */
#include "browsefilter_u.h"

#include "opcua/node_ids.h"
#include "opcua/status_codes.h"
#include "quality_u.h"
#include "vartype_u.h"

namespace opcprobe {

namespace {

// Latin and Cyrillic capitals (what item names are written in) to small letters.
char32_t Fold(char32_t c) {
  // 'A' (0x41) becomes 'a' (0x61); Cyrillic А (0x410) becomes а (0x430).
  if ((c >= U'A' && c <= U'Z') || (c >= 0x410 && c <= 0x42F)) return c + 0x20;
  // Ё (0x401) becomes ё (0x451).
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Ѐ..Џ, Ё among them
  return c;
}

// Folded code points, so that "?" and sets take one Cyrillic letter as one.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A byte below 0x80 stands alone; below 0xE0 it takes one more byte, below 0xF0 two, otherwise
    // three.
    const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    size_t j = i + 1;
    // The loop stops at the string's end, so a cut-off sequence gives what was gathered. Example:
    // Ж is D0 96: extra is 1, cp = 0x10, then (0x10 << 6) | 0x16 = 0x416, folded to 0x436.
    for (; j < s.size() && j <= i + static_cast<size_t>(extra); ++j) cp = (cp << 6) | (s[j] & 0x3F);
    out.push_back(Fold(cp));
    i = j;
  }
  return out;
}

// One "[...]" set at filter[p] (after the '['); `end` is set past its ']'.
bool InSet(const std::u32string& f, size_t p, char32_t c, size_t& end) {
  // A '!' right after '[' inverts the set.
  bool negate = p < f.size() && f[p] == U'!';
  if (negate) ++p;
  bool found = false;
  // The first element is taken even when it is ']', so "[]a]" matches ']' or 'a'.
  for (bool first = true; p < f.size() && (first || f[p] != U']'); first = false) {
    const char32_t lo = f[p];
    // A range needs a character after '-' that is not ']', so "[a-]" matches 'a' or '-'.
    if (p + 2 < f.size() && f[p + 1] == U'-' && f[p + 2] != U']') {
      found |= c >= lo && c <= f[p + 2];
      p += 3;
    } else {
      found |= c == lo;
      ++p;
    }
  }
  // A set with no closing ']' ends at the filter's end.
  end = p < f.size() ? p + 1 : p;
  return found != negate;
}

// One character of the name against the filter's element at p; `next` is set past it.
bool MatchOne(const std::u32string& f, size_t p, char32_t c, size_t& next) {
  next = p + 1;
  if (f[p] == U'?') return true;
  if (f[p] == U'#') return c >= U'0' && c <= U'9';
  if (f[p] == U'[') return InSet(f, p + 1, c, next);
  return f[p] == c;
}

// Greedy with one way back to the last "*": linear in practice, never exponential.
bool Match(const std::u32string& n, const std::u32string& f) {
  size_t i = 0, p = 0, starP = std::u32string::npos, starI = 0;
  while (i < n.size()) {
    size_t next = 0;
    if (p < f.size() && f[p] == U'*') {
      // starP is the filter position after the star and starI the name position it was met at;
      // later mismatches go back to them.
      starP = ++p;
      starI = i;
    } else if (p < f.size() && MatchOne(f, p, n[i], next)) {
      p = next;
      ++i;
    } else if (starP != std::u32string::npos) {
      p = starP;
      i = ++starI;
    } else {
      return false;
    }
  }
  while (p < f.size() && f[p] == U'*') ++p;
  return p == f.size();
}

}  // namespace

bool MatchesFilter(const std::string& name, const std::string& filter) {
  return filter.empty() || Match(Decode(name), Decode(filter));
}

bool ReadLeafInfo(TOPCConnection& connection, const std::vector<TBrowseEntry>& leaves,
                  std::vector<TLeafInfo>& out, std::string* error) {
  constexpr uint32_t kAttributes[] = {opcua::attribute::DataType, opcua::attribute::ValueRank,
                                      opcua::attribute::AccessLevel, opcua::attribute::UserAccessLevel};
  // Each batch of 250 leaves asks for 1000 attribute values.
  constexpr size_t kLeavesPerRead = 250;  // servers limit the nodes of one Read
  out.clear();
  for (size_t first = 0; first < leaves.size(); first += kLeavesPerRead) {
    const size_t end = std::min(leaves.size(), first + kLeavesPerRead);
    std::vector<opcua::ReadValueId> ids;
    for (size_t i = first; i < end; ++i) {
      for (uint32_t a : kAttributes) {
        opcua::ReadValueId r;
        r.nodeId = leaves[i].Node;
        r.attributeId = a;
        ids.push_back(r);
      }
    }
    std::vector<opcua::DataValue> values;
    const uint32_t rc = connection.Client().read(ids, values);
    if (rc != opcua::status::Good) {
      // On failure, out keeps the leaves of the batches already read.
      if (error) *error = "read of the items' types failed: " + StatusName(rc);
      return false;
    }
    for (size_t i = first; i < end; ++i) {
      // Values come back four per leaf, in kAttributes order.
      const opcua::DataValue* v = &values[(i - first) * 4];
      TLeafInfo leaf;
      leaf.Entry = leaves[i];
      const opcua::NodeId* type = v[0].value.get<opcua::NodeId>();
      const int32_t* rank = v[1].value.get<int32_t>();
      // A missing ValueRank is passed as -1; a missing DataType gives VarType 0.
      leaf.VarType = type ? VarTypeOfDataType(*type, rank ? *rank : -1) : 0;
      const uint8_t* access = v[2].value.get<uint8_t>();
      const uint8_t* user = v[3].value.get<uint8_t>();
      // A missing UserAccessLevel counts as 0xFF, so AccessLevel alone decides; a missing
      // AccessLevel gives 0. Example: access 3 with no user level gives 3.
      leaf.Access = static_cast<uint8_t>((access ? *access : 0) & (user ? *user : 0xFF));
      out.push_back(std::move(leaf));
    }
  }
  return true;
}

bool LeafPasses(const TLeafInfo& leaf, const std::string& filter, uint16_t varType, uint8_t rights) {
  // Rights 3 needs both bits; rights 0 lets every leaf pass on access.
  return VarTypeMatches(varType, leaf.VarType) && (leaf.Access & rights) == rights &&
         MatchesFilter(leaf.Entry.Name, filter);
}

}  // namespace opcprobe
