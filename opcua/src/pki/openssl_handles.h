// Owning handles for OpenSSL objects and DER conversions, private to the stack.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace opcua::pki {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL_free>>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

// The certificate at the front of `der` (advanced past it); null when it does not parse.
inline X509Ptr readCertificate(std::string_view& der) {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    auto* start = p;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert) der.remove_prefix(static_cast<size_t>(p - start));
    return cert;
}

inline PKeyPtr readPrivateKey(std::string_view der) {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    PKeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    if (key && p != reinterpret_cast<const unsigned char*>(der.data() + der.size())) key.reset();
    return key;
}

inline std::string toDer(X509* cert) {
    unsigned char* out = nullptr;
    int n = i2d_X509(cert, &out);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    return der;
}

}  // namespace opcua::pki
