/*
 * Wraps OpenSSL and Argon2 into the few operations the reader needs: hex and byte encodings,
 * SHA-256, HKDF, X25519, AES-256-GCM and password hashing. Faults split in two: input that may
 * simply be wrong comes back as an unexpected Outcome, while a library call that should have
 * worked throws through Require. Sealed values are laid out as nonce, ciphertext, tag;
 * SealWithNonce writes that layout and Open takes it apart for OpenWithNonce.
 */
#include "primitives.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <memory>
#include <stdexcept>

namespace level_reader {
namespace {

// One message for wrong sizes and for a failed tag, so callers cannot tell a short blob from a
// wrong key.
constexpr std::string_view kAuthenticationFailed = "cipher: message authentication failed";

// One deleter with an overload per handle type, so the same struct serves both unique_ptr types.
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// The reader's own faults (OpenSSL refusing well-formed input) are not outcomes of the format.
void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("openssl: ") + what);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key of the wrong length makes OpenSSL return null, and Require throws. X25519Shared checks
// sizes beforehand so that this becomes an ordinary error there.
std::unique_ptr<EVP_PKEY, PkeyFree> PrivateKey(ByteView key) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
    Require(pkey != nullptr, "X25519 private key");
    return pkey;
}

}  // namespace

Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (ByteView piece : parts) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes U64Be(std::uint64_t value) {
    Bytes out(8);
    // Fills from the last byte backwards, lowest byte first: 258 puts 2 in out[7] and 1 in out[6],
    // the rest zero.
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<std::uint8_t>(value & 0xff);
    return out;
}

Bytes U8(std::uint8_t value) {
    return Bytes{value};
}

Bytes LengthPrefixed(ByteView bytes) {
    // "ab" becomes eight length bytes ending in 2, followed by the two letters.
    return Concat({U64Be(bytes.size()), bytes});
}

std::string ToHex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

Outcome<Bytes> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::unexpected("hex: odd number of digits");
    // Empty text passes the parity check and gives empty bytes, not an error.
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::unexpected("hex: not a hex digit");
        // "4f" gives 4 and 15, so 4 * 16 + 15 = 79.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return out;
}

Bytes Sha256(ByteView data) {
    Bytes digest(32);
    unsigned int length = 0;
    Require(
        EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
            length == digest.size(),
        "SHA-256");
    return digest;
}

Bytes Hkdf(ByteView ikm, ByteView info) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    Require(kdf != nullptr, "HKDF fetch");
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    Require(ctx != nullptr, "HKDF context");
    // A writable array because the OpenSSL constructor takes a char pointer; the length 0 passed
    // with it makes OpenSSL measure the string.
    char digest[] = "SHA256";
    // The parameters hold pointers, not copies, so ikm, info and digest must stay alive until the
    // derive call. No salt is given, which HKDF treats as a block of zeros.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                          const_cast<std::uint8_t*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(kKeySize);
    Require(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1, "HKDF derive");
    return out;
}

Bytes X25519Public(ByteView privateKey) {
    const auto pkey = PrivateKey(privateKey);
    Bytes out(kKeySize);
    std::size_t length = out.size();
    Require(
        EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) == 1 && length == out.size(),
        "X25519 public key");
    return out;
}

Outcome<Bytes> X25519Shared(ByteView privateKey, ByteView peerPublic) {
    // Checked first because peer keys come from stored data: a bad length is an error to report,
    // not a reason to throw.
    if (privateKey.size() != kKeySize || peerPublic.size() != kKeySize) {
        return std::unexpected("x25519: a key is not 32 bytes");
    }
    const auto own = PrivateKey(privateKey);
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    Require(peer != nullptr, "X25519 public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Require(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1, "X25519 derive");
    Bytes shared(kKeySize);
    std::size_t length = shared.size();
    // OpenSSL itself refuses a peer of small order, whose result would be all zero.
    const bool derived = EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
                         EVP_PKEY_derive(ctx.get(), shared.data(), &length) == 1 &&
                         length == shared.size();
    // The comparison with zeros repeats the library's own check, so an all-zero secret is not
    // returned even if the derive call succeeds.
    if (!derived || shared == Bytes(kKeySize, 0)) {
        return std::unexpected("x25519: public key of small order");
    }
    return shared;
}

// The caller chooses the nonce, and under GCM a nonce must not be used twice with the same key.
Bytes SealWithNonce(ByteView key, ByteView nonce, ByteView message, ByteView aad) {
    Require(key.size() == kKeySize && nonce.size() == kNonceSize, "seal: key or nonce size");
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    Bytes out(nonce.begin(), nonce.end());
    // Ciphertext is as long as the message, so a 10-byte message needs the nonce size plus 10 plus
    // the tag size.
    out.resize(kNonceSize + message.size() + kTagSize);
    int length = 0;
    // The order is fixed by GCM: the update with a null output feeds in the associated data and
    // comes before the message, and the tag can be fetched only after the final call.
    Require(ctx != nullptr &&
                EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                   nonce.data()) == 1 &&
                EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(),
                                  static_cast<int>(aad.size())) == 1 &&
                EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &length, message.data(),
                                  static_cast<int>(message.size())) == 1 &&
                EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + length, &length) == 1 &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                    out.data() + kNonceSize + message.size()) == 1,
            "AES-256-GCM seal");
    return out;
}

Outcome<Bytes> OpenWithNonce(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
    // Here sealed is ciphertext plus tag without the nonce. The size check also keeps the
    // subtraction below from wrapping around.
    if (key.size() != kKeySize || nonce.size() != kNonceSize || sealed.size() < kTagSize) {
        return std::unexpected(std::string(kAuthenticationFailed));
    }
    const std::size_t textSize = sealed.size() - kTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    Require(ctx != nullptr, "AES-256-GCM context");
    Bytes clear(textSize);
    // Copied because the control call takes a non-const pointer.
    Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(textSize), sealed.end());
    int length = 0;
    // Updating already writes plaintext into clear, but the tag is judged only by the final call.
    // The result therefore has to wait for the whole chain, and the tag must be set before that
    // last step.
    const bool opened =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), clear.data(), &length, sealed.data(),
                          static_cast<int>(textSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), clear.data() + length, &length) == 1;
    if (!opened) return std::unexpected(std::string(kAuthenticationFailed));
    return clear;
}

Outcome<Bytes> Open(ByteView key, ByteView blob, ByteView aad) {
    // The shortest valid blob seals an empty message. Splitting a shorter one with first and
    // subspan would be undefined behaviour.
    if (blob.size() < kNonceSize + kTagSize) {
        return std::unexpected(std::string(kAuthenticationFailed));
    }
    return OpenWithNonce(key, blob.first(kNonceSize), blob.subspan(kNonceSize), aad);
}

Bytes PasswordKey(std::string_view password, ByteView salt) {
    Bytes out(kKeySize);
    // Two passes over 65536 KiB (64 MiB) with four lanes. These costs enter the hash, so changing
    // any of them gives another key and existing wrappings stop opening. A salt the library
    // rejects as too short throws.
    Require(argon2id_hash_raw(2, 65536, 4, password.data(), password.size(), salt.data(),
                              salt.size(), out.data(), out.size()) == ARGON2_OK,
            "argon2id");
    return out;
}

}  // namespace level_reader
