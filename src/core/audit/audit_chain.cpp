/*
 * Computes the tags that link audit rows into a chain. AuditTag feeds the previous tag and the
 * row's fields to HMAC, so a change to one row alters its tag and, through it, the tags that
 * follow. Rows must therefore be tagged in order, with the key from AuditChainKey.
 */
#include "core/audit/audit_chain.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>
#include <memory>

#include "core/keys/hkdf.h"

namespace ark {

namespace {

// Part of the key derivation: with another label, tags already stored would no longer match.
constexpr std::string_view kChainLabel = "arkwell audit chain v1";

// A failing digest means a broken crypto library; no tag can be trusted after that.
[[noreturn]] void cryptoFailure() {
    std::abort();
}

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Writes the length as 8 bytes, highest first, then the text: "abc" becomes seven 0 bytes, a 3 and
// the letters.
void appendField(Bytes& out, std::string_view field) {
    const std::uint64_t size = field.size();
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), field.begin(), field.end());
}

}  // namespace

SecretBytes AuditChainKey(std::span<const std::uint8_t> masterKey) {
    return Hkdf(masterKey, kChainLabel);
}

Bytes AuditTag(std::span<const std::uint8_t> chainKey, std::span<const std::uint8_t> previousTag,
               const AuditRow& row) {
    // The previous tag goes in without a length, so its size must stay fixed.
    Bytes input(previousTag.begin(), previousTag.end());
    appendField(input, std::to_string(row.ID));
    appendField(input, row.Action);
    appendField(input, row.Details);
    appendField(input, row.Actor);
    appendField(input, row.Timestamp);

    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) cryptoFailure();
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) cryptoFailure();
    // A writable array because the parameter takes a char*; size 0 makes OpenSSL measure the
    // string.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    Bytes tag(kAuditTagSize);
    std::size_t written = 0;
    if (EVP_MAC_init(ctx.get(), chainKey.data(), chainKey.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), input.data(), input.size()) != 1 ||
        EVP_MAC_final(ctx.get(), tag.data(), &written, tag.size()) != 1 || written != tag.size()) {
        cryptoFailure();
    }
    return tag;
}

}  // namespace ark
