// The standard nodes compiled in (table generated from the reference node set).
#pragma once

#include <cstddef>
#include <cstdint>

namespace opcua {

struct StandardNode {
    uint32_t id;
    uint8_t nodeClass;
    const char* browseName;
    const char* displayName;
    uint8_t isAbstract;
    uint8_t symmetric;
    const char* inverseName;
    uint32_t dataType;
    int32_t valueRank;
    uint8_t accessLevel;
    uint8_t eventNotifier;
};

struct StandardReference {
    uint32_t source;
    uint32_t type;
    uint32_t target;
};

extern const StandardNode kStandardNodes[];
extern const size_t kStandardNodeCount;
extern const StandardReference kStandardReferences[];
extern const size_t kStandardReferenceCount;

}  // namespace opcua
