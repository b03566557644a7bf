// What each RSA security policy is made of, and the session-level uses of its asymmetric
// algorithms (CreateSession/ActivateSession signatures, encrypted user-token secrets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "security/crypto.h"

namespace opcua::security {

struct PolicyAlgorithms {
    const char* uri;
    crypto::RsaEncryption asymmetricEncryption;
    const char* asymmetricEncryptionUri;
    crypto::RsaSignature asymmetricSignature;
    const char* asymmetricSignatureUri;
    size_t signingKeyLength;     // derived HMAC-SHA256 key
    size_t encryptingKeyLength;  // AES key
    size_t nonceLength;
};

// Null for None and for URIs we do not know.
const PolicyAlgorithms* findPolicy(std::string_view uri);

// Signature of `data` with our private key under `policy`, and its check with a certificate's key.
std::string sign(const PolicyAlgorithms& policy, std::string_view privateKeyDer, std::string_view data);
bool verify(const PolicyAlgorithms& policy, std::string_view certificateDer, std::string_view data,
            std::string_view signature);

// A user-token secret for the holder of `certificateDer`: length, secret and server nonce,
// encrypted as the policy says.
std::string encryptSecret(const PolicyAlgorithms& policy, std::string_view certificateDer, std::string_view secret,
                          std::string_view serverNonce);
// The secret back; false when it does not decrypt, or its nonce is not `serverNonce`.
bool decryptSecret(const PolicyAlgorithms& policy, std::string_view privateKeyDer, std::string_view cipher,
                   std::string_view serverNonce, std::string& secret);

}  // namespace opcua::security
