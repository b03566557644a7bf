// Node store with the standard nodes compiled in.
#include "address_space.h"

#include <algorithm>

#include "generated/standard_nodes.h"
#include "opcua/status_codes.h"

namespace opcua {

// Builds every standard node in namespace 0 from the generated tables. Each table reference is
// stored forward on its source and inverse on its target. HasSubtype references also fill
// superType_, mapping subtype to supertype.
AddressSpace::AddressSpace() {
    // Leaves room for as many added nodes as standard ones before the map rehashes.
    nodes_.reserve(kStandardNodeCount * 2);
    for (size_t i = 0; i < kStandardNodeCount; ++i) {
        const StandardNode& s = kStandardNodes[i];
        Node n;
        n.id = NodeId(0, s.id);
        n.nodeClass = static_cast<NodeClass>(s.nodeClass);
        n.browseName = QualifiedName{0, s.browseName};
        n.displayName = LocalizedText{"", s.displayName};
        n.isAbstract = s.isAbstract;
        n.symmetric = s.symmetric;
        // An empty inverse name in the table leaves inverseName at its default.
        if (*s.inverseName) n.inverseName = LocalizedText{"", s.inverseName};
        n.dataType = NodeId(0, s.dataType);
        n.valueRank = s.valueRank;
        n.accessLevel = s.accessLevel;
        n.eventNotifier = s.eventNotifier;
        nodes_.emplace(n.id, std::move(n));
    }
    for (size_t i = 0; i < kStandardReferenceCount; ++i) {
        const StandardReference& r = kStandardReferences[i];
        nodes_[NodeId(0, r.source)].refs.push_back({NodeId(0, r.type), NodeId(0, r.target), true});
        nodes_[NodeId(0, r.target)].refs.push_back({NodeId(0, r.type), NodeId(0, r.source), false});
        if (r.type == ids::HasSubtype) superType_[r.target] = r.source;
    }
}

// Any pending name ordering is done here, so a node returned by find has its ordered references
// sorted.
Node* AddressSpace::find(const NodeId& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return nullptr;
    if (it->second.refsOutOfOrder) order(it->second);
    return &it->second;
}
const Node* AddressSpace::find(const NodeId& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return nullptr;
    // order works through the mutable members, so the const lookup can sort as well.
    if (it->second.refsOutOfOrder) order(it->second);
    return &it->second;
}

namespace {
// Letter case folded for Latin and Cyrillic (what item names are written in), so that a
// branch holds each name once whatever its case, and lists them in one order.
std::string foldCase(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // ASCII A to Z only; other single bytes pass through unchanged.
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
            // A two-byte UTF-8 sequence led by 0xD0 or 0xD1 is decoded to its code point, lowered
            // and re-encoded. Example: U+0410 becomes U+0430, and code points outside both ranges
            // are written back unchanged.
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;       // А..Я
            else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;  // Ѐ..Џ, Ё
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// A name as the branch's duplicate check sees it: its namespace, then the folded name.
std::string nameKey(uint16_t ns, const std::string& folded) {
    // Example: namespace 2 with "motor" gives "2:motor".
    return std::to_string(ns) + ':' + folded;
}
// The references kept in name order together: one reference type, one namespace.
uint64_t orderKey(uint32_t refType, uint16_t ns) { return (uint64_t{refType} << 16) | ns; }
// Checks for a forward reference of this type into this namespace. add uses it when ordering of
// that kind first begins.
bool hasKind(const Node& parent, uint32_t refType, uint16_t ns) {
    const NodeId type(0, refType);
    for (const Reference& r : parent.refs)
        if (r.forward && r.type == type && r.target.ns == ns) return true;
    return false;
}
}  // namespace

// Creates a branch when a node first gets a child through add. Its names start as those of the
// node's existing forward targets, so a new child can't repeat a standard child's name in any
// letter case.
AddressSpace::Branch& AddressSpace::branchOf(const Node& parent) {
    auto [it, made] = branches_.try_emplace(parent.id);
    if (made) {
        // The first add under a node: take in the children it already has (standard nodes).
        for (const Reference& r : parent.refs) {
            if (!r.forward) continue;
            auto sibling = nodes_.find(r.target);
            if (sibling == nodes_.end()) continue;
            const QualifiedName& name = sibling->second.browseName;
            it->second.names.insert(nameKey(name.ns, foldCase(name.name)));
        }
    }
    return it->second;
}

// The checks run in this order: existing id, unknown parent, duplicate name. Nothing changes when
// any of them fails. Sorted adds record only the greatest name per kind, so adding "b" then "a"
// just flags the parent, and the sort waits for the next find.
uint32_t AddressSpace::add(Node node, const NodeId& parent, uint32_t refType, uint32_t typeDefinition,
                           bool sortedByName) {
    if (nodes_.count(node.id)) return status::BadNodeIdExists;
    auto p = nodes_.find(parent);
    if (p == nodes_.end()) return status::BadParentNodeIdInvalid;
    Branch& branch = branchOf(p->second);
    std::string folded = foldCase(node.browseName.name);
    // The insert is also the duplicate test, so the name is reserved before the node is stored.
    if (!branch.names.insert(nameKey(node.browseName.ns, folded)).second)
        return status::BadBrowseNameDuplicated;
    if (sortedByName) {
        auto [last, first] = branch.lastOrdered.try_emplace(orderKey(refType, node.id.ns));
        // References of the kind that were there before ordering began are put in order too.
        if (first) p->second.refsOutOfOrder = p->second.refsOutOfOrder || hasKind(p->second, refType, node.id.ns);
        // A name below the greatest so far can't be appended in order, so the parent is flagged
        // for sorting instead.
        if (folded < last->second) p->second.refsOutOfOrder = true;
        else last->second = std::move(folded);
    }
    NodeId id = node.id;
    p->second.refs.push_back(Reference{NodeId(0, refType), id, true});
    node.refs.push_back({NodeId(0, refType), parent, false});
    // Every added node gets a forward HasTypeDefinition reference, which typeDefinition returns.
    node.refs.push_back({NodeId(0, ids::HasTypeDefinition), NodeId(0, typeDefinition), true});
    nodes_.emplace(id, std::move(node));
    return status::Good;
}

// Each ordered kind's references are sorted among the places they hold; other references
// keep theirs. One sort per batch of adds, instead of an insertion per add.
void AddressSpace::order(Node& n) const {
    // Cleared first. Each kind's lastOrdered entry is then reset to its greatest sorted name.
    n.refsOutOfOrder = false;
    auto branch = branches_.find(n.id);
    if (branch == branches_.end()) return;
    for (auto& [key, last] : branch->second.lastOrdered) {
        const NodeId type(0, static_cast<uint32_t>(key >> 16));
        const uint16_t ns = static_cast<uint16_t>(key & 0xFFFF);
        std::vector<size_t> places;
        std::vector<std::pair<std::string, Reference>> kept;
        for (size_t i = 0; i < n.refs.size(); ++i) {
            const Reference& r = n.refs[i];
            if (!r.forward || r.type != type || r.target.ns != ns) continue;
            auto target = nodes_.find(r.target);
            // References whose target node is missing take no part in the sort and keep their
            // positions.
            if (target == nodes_.end()) continue;
            places.push_back(i);
            kept.emplace_back(foldCase(target->second.browseName.name), r);
        }
        std::sort(kept.begin(), kept.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Sorted references go back into the same positions, so references of other kinds keep
        // their places.
        for (size_t k = 0; k < places.size(); ++k) n.refs[places[k]] = std::move(kept[k].second);
        // Later adds in name order are then compared against the true greatest name.
        if (!kept.empty()) last = kept.back().first;
    }
}

// Only numeric namespace-0 types are walked up. The walk is capped at 32 steps, so a cycle ends as
// false.
bool AddressSpace::isSubtype(const NodeId& type, const NodeId& base) const {
    if (type == base) return true;
    if (type.ns != 0 || base.ns != 0 || type.type != NodeId::Type::Numeric) return false;
    uint32_t t = type.numeric;
    for (int depth = 0; depth < 32; ++depth) {
        auto it = superType_.find(t);
        if (it == superType_.end()) return false;
        t = it->second;
        if (t == base.numeric) return true;
    }
    return false;
}

NodeId AddressSpace::typeDefinition(const Node& n) const {
    for (const Reference& r : n.refs)
        if (r.forward && r.type == NodeId(0, ids::HasTypeDefinition)) return r.target;
    // With no such reference, the default NodeId is returned.
    return NodeId();
}

}  // namespace opcua
