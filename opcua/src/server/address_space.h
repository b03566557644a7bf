// The node store. Owned by the server's I/O thread.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "opcua/app_namespace.h"
#include "opcua/node_ids.h"

namespace opcua {

struct Reference {
    NodeId type;
    NodeId target;
    bool forward = true;
};

struct Node {
    NodeId id;
    NodeClass nodeClass = NodeClass::Object;
    QualifiedName browseName;
    LocalizedText displayName;
    std::vector<Reference> refs;
    // Variables and variable types.
    DataValue value;
    NodeId dataType = NodeId(0, ids::BaseDataType);
    int32_t valueRank = -1;
    uint8_t accessLevel = kAccessRead;
    // Types.
    bool isAbstract = false;
    bool symmetric = false;
    LocalizedText inverseName;
    uint8_t eventNotifier = 0;
    // An application item: value read and written through AppNamespace.
    bool appItem = false;
    // A stored variable whose value is asked at every read and sample instead of `value`.
    std::function<DataValue()> source;
    // Children added by name after a greater one: `refs` is put in order at the next look.
    bool refsOutOfOrder = false;
};

// A variable named `name` in the namespace of `id`, of `dataType`.
inline Node VariableNode(const NodeId& id, const std::string& name, const NodeId& dataType, uint8_t accessLevel) {
    Node n;
    n.id = id;
    n.nodeClass = NodeClass::Variable;
    n.browseName = QualifiedName{id.ns, name};
    n.displayName = LocalizedText{"", name};
    n.dataType = dataType;
    n.accessLevel = accessLevel;
    return n;
}

class AddressSpace {
public:
    AddressSpace();  // loads the standard nodes
    // A node with its references in order.
    Node* find(const NodeId& id);
    const Node* find(const NodeId& id) const;
    // Adds a node with its hierarchical reference from `parent` (and type definition). A name
    // already in the branch, in any letter case, is BadBrowseNameDuplicated. `sortedByName`
    // keeps the branch's entries of the same namespace and reference type in name order.
    // Costs the same whatever the branch's size, so filling a tree is linear.
    uint32_t add(Node node, const NodeId& parent, uint32_t refType, uint32_t typeDefinition, bool sortedByName = false);
    bool isSubtype(const NodeId& type, const NodeId& base) const;
    // The target of the node's HasTypeDefinition reference, or null.
    NodeId typeDefinition(const Node& n) const;
    size_t size() const { return nodes_.size(); }

private:
    // What a parent's children need for a constant-time add: the names in the branch (the
    // namespace and the folded name), and per ordered kind the greatest name added.
    struct Branch {
        std::unordered_set<std::string> names;
        std::unordered_map<uint64_t, std::string> lastOrdered;  // OrderKey -> folded name
    };
    Branch& branchOf(const Node& parent);
    // Puts the ordered children of `n` in name order (after adds out of order).
    void order(Node& n) const;

    // Ordering is deferred to the first look (find); the store is owned by the I/O thread.
    mutable std::unordered_map<NodeId, Node, NodeIdHash> nodes_;
    mutable std::unordered_map<NodeId, Branch, NodeIdHash> branches_;
    std::unordered_map<uint32_t, uint32_t> superType_;  // reference type -> its supertype
};

}  // namespace opcua
