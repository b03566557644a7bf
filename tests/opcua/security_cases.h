// Every secure (policy, mode) pair the stack offers, for tests that go through them all.
#pragma once

#include <string>

#include "opcua/secure_channel.h"

namespace opcua_test {

// A security policy URI paired with the message security mode a test uses with it.
struct PolicyMode {
    const char* policy;
    opcua::MessageSecurityMode mode;
};

// Each of the three policies in Sign and in SignAndEncrypt, None left out; index 1 and 5 are the
// SignAndEncrypt rows for Basic256Sha256 and Aes256Sha256RsaPss.
inline const PolicyMode kSecuredModes[] = {
    {opcua::kSecurityPolicyBasic256Sha256, opcua::MessageSecurityMode::Sign},
    {opcua::kSecurityPolicyBasic256Sha256, opcua::MessageSecurityMode::SignAndEncrypt},
    {opcua::kSecurityPolicyAes128Sha256RsaOaep, opcua::MessageSecurityMode::Sign},
    {opcua::kSecurityPolicyAes128Sha256RsaOaep, opcua::MessageSecurityMode::SignAndEncrypt},
    {opcua::kSecurityPolicyAes256Sha256RsaPss, opcua::MessageSecurityMode::Sign},
    {opcua::kSecurityPolicyAes256Sha256RsaPss, opcua::MessageSecurityMode::SignAndEncrypt},
};

// Label for SCOPED_TRACE: the policy URI followed by the mode name.
inline std::string describe(const PolicyMode& pm) {
    return std::string(pm.policy) + (pm.mode == opcua::MessageSecurityMode::Sign ? " Sign" : " SignAndEncrypt");
}

}  // namespace opcua_test
