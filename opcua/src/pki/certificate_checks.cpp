#include "pki/certificate_checks.h"

#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "opcua/status_codes.h"

namespace opcua::pki {

namespace {

struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }  // the certificates stay owned elsewhere
};
using StackPtr = std::unique_ptr<STACK_OF(X509), StackDeleter>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

constexpr int kMinimumKeyBits = 2048;

struct VerifyError {
    int code;
    int depth;  // 0: the peer's own certificate; more: its issuers
};

// OpenSSL stops at the first failure; the callback lets it go on so that every finding is
// known and the refusal can be chosen in OPC UA's order, not in OpenSSL's.
int recordError(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* errors = static_cast<std::vector<VerifyError>*>(X509_STORE_CTX_get_app_data(ctx));
        errors->push_back({X509_STORE_CTX_get_error(ctx), X509_STORE_CTX_get_error_depth(ctx)});
    }
    return 1;
}

bool isSelfSigned(X509* cert) { return X509_self_signed(cert, 0) == 1; }

// Chains end in a CA (or a self-signed certificate) of either folder; certificates of other
// applications in trusted/ are compared by themselves, never used as anchors.
StorePtr makeStore(const TrustList& trust) {
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    for (const auto* list : {&trust.trusted, &trust.issuers}) {
        for (const X509Ptr& cert : *list) {
            if (X509_check_ca(cert.get()) != 0 || isSelfSigned(cert.get())) X509_STORE_add_cert(store.get(), cert.get());
        }
    }
    for (const X509CrlPtr& crl : trust.revocations) X509_STORE_add_crl(store.get(), crl.get());
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL | X509_V_FLAG_CHECK_SS_SIGNATURE);
    X509_STORE_set_verify_cb(store.get(), recordError);
    return store;
}

bool anyOf(const std::vector<VerifyError>& errors, std::initializer_list<int> codes, int minDepth = 0, int maxDepth = 1 << 20) {
    return std::any_of(errors.begin(), errors.end(), [&](const VerifyError& e) {
        return e.depth >= minDepth && e.depth <= maxDepth && std::find(codes.begin(), codes.end(), e.code) != codes.end();
    });
}

// Findings that never refuse by themselves: trust is decided against the folders below, and
// a CA without a usable revocation list does not stop its certificates (most installations
// keep none).
bool isTolerated(int code) {
    switch (code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        return true;
    default:
        return false;
    }
}

const std::initializer_list<int> kChainErrors = {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
                                                 X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
                                                 X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE};
const std::initializer_list<int> kTimeErrors = {X509_V_ERR_CERT_NOT_YET_VALID, X509_V_ERR_CERT_HAS_EXPIRED,
                                                X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD,
                                                X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD};
const std::initializer_list<int> kIssuerUseErrors = {X509_V_ERR_INVALID_CA, X509_V_ERR_KEYUSAGE_NO_CERTSIGN,
                                                     X509_V_ERR_PATH_LENGTH_EXCEEDED, X509_V_ERR_INVALID_PURPOSE};

bool isClassified(int code) {
    for (const auto& list : {kChainErrors, kTimeErrors, kIssuerUseErrors}) {
        if (std::find(list.begin(), list.end(), code) != list.end()) return true;
    }
    return code == X509_V_ERR_CERT_REVOKED || isTolerated(code);
}

// The RSA policies need an RSA key of at least 2048 bits and a signature no weaker than
// SHA-256.
bool meetsSecurityPolicy(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) < kMinimumKeyBits) return false;
    int digest = NID_undef;
    if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digest, nullptr) != 1) return false;
    return digest == NID_sha256 || digest == NID_sha384 || digest == NID_sha512;
}

bool isInTrustList(STACK_OF(X509) * chain, const TrustList& trust) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        for (const X509Ptr& trusted : trust.trusted) {
            if (X509_cmp(cert, trusted.get()) == 0) return true;
        }
    }
    return false;
}

// An application instance certificate signs and has keys encrypted for it; it identifies a
// server or a client, and only a self-signed one may also act as its own CA.
bool allowsApplicationUse(X509* cert) {
    uint32_t keyUsage = X509_get_key_usage(cert);  // all bits when the extension is absent
    if ((keyUsage & KU_DIGITAL_SIGNATURE) == 0 || (keyUsage & KU_KEY_ENCIPHERMENT) == 0) return false;
    uint32_t extended = X509_get_extended_key_usage(cert);
    if ((extended & (XKU_SSL_SERVER | XKU_SSL_CLIENT)) == 0) return false;
    return X509_check_ca(cert) == 0 || isSelfSigned(cert);
}

}  // namespace

bool hasUri(X509* cert, std::string_view uri) {
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    bool found = false;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !found; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_URI) continue;
        const ASN1_IA5STRING* text = name->d.uniformResourceIdentifier;
        found = std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                 static_cast<size_t>(ASN1_STRING_length(text))) == uri;
    }
    GENERAL_NAMES_free(names);
    return found;
}

uint32_t checkCertificate(std::string_view certificateChain, std::string_view applicationUri, const TrustList& trust) {
    X509Ptr leaf = readCertificate(certificateChain);
    if (!leaf) return status::BadCertificateInvalid;
    std::vector<X509Ptr> sent;
    StackPtr untrusted(sk_X509_new_null());
    while (!certificateChain.empty()) {
        X509Ptr issuer = readCertificate(certificateChain);
        if (!issuer) return status::BadCertificateInvalid;
        sk_X509_push(untrusted.get(), issuer.get());
        sent.push_back(std::move(issuer));
    }

    StorePtr store = makeStore(trust);
    StoreContextPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx || !untrusted || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
        return status::BadInternalError;
    }
    std::vector<VerifyError> errors;
    X509_STORE_CTX_set_app_data(ctx.get(), &errors);
    if (X509_verify_cert(ctx.get()) < 0) return status::BadCertificateInvalid;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());

    if (anyOf(errors, kChainErrors)) return status::BadCertificateChainIncomplete;
    for (const VerifyError& e : errors) {
        if (!isClassified(e.code)) return status::BadCertificateInvalid;  // signatures, malformed extensions
    }
    if (!meetsSecurityPolicy(leaf.get())) return status::BadCertificatePolicyCheckFailed;
    if (!isInTrustList(chain, trust)) return status::BadCertificateUntrusted;
    if (anyOf(errors, kTimeErrors, 0, 0)) return status::BadCertificateTimeInvalid;
    if (anyOf(errors, kTimeErrors, 1)) return status::BadCertificateIssuerTimeInvalid;
    if (!applicationUri.empty() && !hasUri(leaf.get(), applicationUri)) return status::BadCertificateUriInvalid;
    if (!allowsApplicationUse(leaf.get())) return status::BadCertificateUseNotAllowed;
    if (anyOf(errors, kIssuerUseErrors, 1)) return status::BadCertificateIssuerUseNotAllowed;
    if (anyOf(errors, {X509_V_ERR_CERT_REVOKED}, 0, 0)) return status::BadCertificateRevoked;
    if (anyOf(errors, {X509_V_ERR_CERT_REVOKED}, 1)) return status::BadCertificateIssuerRevoked;
    return status::Good;
}

}  // namespace opcua::pki
