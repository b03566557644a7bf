// The checks of a peer's certificate against a trust list, in the order OPC UA peers expect
// them, so that the first failing check names the refusal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pki/openssl_handles.h"

namespace opcua::pki {

struct TrustList {
    std::vector<X509Ptr> trusted;          // trusted as they are; CAs among them trust their children
    std::vector<X509Ptr> issuers;          // CAs that complete chains, trusting nothing
    std::vector<X509CrlPtr> revocations;   // of the CAs of either folder
};

// Whether the certificate's SubjectAltName holds this URI.
bool hasUri(X509* cert, std::string_view uri);

// Good or the refusal's status code. `certificateChain`: the peer's certificate, then any
// issuers it sends. An empty `applicationUri` skips the URI check.
uint32_t checkCertificate(std::string_view certificateChain, std::string_view applicationUri, const TrustList& trust);

}  // namespace opcua::pki
