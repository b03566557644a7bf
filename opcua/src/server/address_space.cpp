// Node store with the standard nodes compiled in.
#include "address_space.h"

#include "generated/standard_nodes.h"
#include "opcua/status_codes.h"

namespace opcua {

AddressSpace::AddressSpace() {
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

Node* AddressSpace::find(const NodeId& id) {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}
const Node* AddressSpace::find(const NodeId& id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

namespace {
// Letter case folded for Latin and Cyrillic (what item names are written in), so that a
// branch holds each name once whatever its case, and lists them in one order.
std::string foldCase(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c + 32));
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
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
}  // namespace

uint32_t AddressSpace::add(Node node, const NodeId& parent, uint32_t refType, uint32_t typeDefinition,
                           bool sortedByName) {
    if (nodes_.count(node.id)) return status::BadNodeIdExists;
    Node* p = find(parent);
    if (!p) return status::BadParentNodeIdInvalid;
    std::string folded = foldCase(node.browseName.name);
    size_t insertAt = p->refs.size();
    for (size_t i = 0; i < p->refs.size(); ++i) {
        const Reference& r = p->refs[i];
        if (!r.forward) continue;
        const Node* sibling = find(r.target);
        if (!sibling) continue;
        std::string other = foldCase(sibling->browseName.name);
        if (sibling->browseName.ns == node.browseName.ns && other == folded) return status::BadBrowseNameDuplicated;
        if (sortedByName && insertAt == p->refs.size() && r.type == NodeId(0, refType) &&
            sibling->id.ns == node.id.ns && folded < other)
            insertAt = i;
    }
    NodeId id = node.id;
    p->refs.insert(p->refs.begin() + static_cast<std::ptrdiff_t>(insertAt), Reference{NodeId(0, refType), id, true});
    node.refs.push_back({NodeId(0, refType), parent, false});
    node.refs.push_back({NodeId(0, ids::HasTypeDefinition), NodeId(0, typeDefinition), true});
    nodes_.emplace(id, std::move(node));
    return status::Good;
}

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
    return NodeId();
}

}  // namespace opcua
