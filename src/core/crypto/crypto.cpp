/*
 * Seals and opens data with AES-GCM, derives keys from passwords with Argon2id, and supplies
 * random bytes, wiping, hashing and hex. An AesGcm is keyed once and then takes a nonce per call;
 * the whole-blob functions build one for each call and lay the result out as nonce, ciphertext,
 * tag. Password derivations share a semaphore, a running count and a pool of memory blocks, taken
 * in that order and given back in reverse.
 */
#include "core/crypto/crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>

#include "core/crypto/derivation_peak.h"
#include "core/crypto/working_memory_pool.h"

namespace ark {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key length in bytes picks the variant, so 32 gives AES-256. Another length gives null, which
// create reports before it allocates a context.
const EVP_CIPHER* gcmCipherFor(std::size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return nullptr;
    }
}

// Argon2id takes 64 MiB per call: bound how many run at once in this process.
constexpr std::ptrdiff_t kMaxDerivations = 4;
// A fifth caller blocks in DeriveKey until a slot is free, which holds the Argon2 working memory
// to 4 x 64 MiB = 256 MiB.
std::counting_semaphore<kMaxDerivations> derivationSlots{kMaxDerivations};
// How many hold a slot now, and the most that have at once; counted down before the slot is
// released, so that the next holder never counts one too many.
std::atomic<int> derivationsRunning{0};
std::atomic<int> derivationsPeak{0};

void countDerivationStarted() {
    const int running = ++derivationsRunning;
    int peak = derivationsPeak.load();
    // A failed exchange reloads peak. With running 3 and peak 2, if another thread stores 4 first,
    // the exchange fails, peak becomes 4 and the loop ends without lowering it.
    while (running > peak && !derivationsPeak.compare_exchange_weak(peak, running)) {
    }
}

// Passes, memory and lanes all enter the Argon2 result: changing one gives a different key for the
// same password and salt.
constexpr std::uint32_t kArgonPasses = 2;
// Keep this a multiple of 4 x kArgonLanes = 16. libargon2 rounds the memory down to such a
// multiple, and lendBlock refuses a request that differs from the pool's block size.
constexpr std::uint32_t kArgonMemoryKiB = 64 * 1024;
constexpr std::uint32_t kArgonLanes = 4;

// One block per derivation slot. Never destroyed: a derivation may still run on another thread
// while the process exits; the idle blocks are unmapped at exit, the others as they come back.
WorkingMemoryPool& argonMemory() {
    // Initialising a local static runs once even when threads race here, so there is one pool and
    // one exit handler.
    static WorkingMemoryPool* const pool = [] {
        auto* made = new WorkingMemoryPool(std::size_t{kArgonMemoryKiB} * 1024, kMaxDerivations);
        std::atexit([] { argonMemory().close(); });
        return made;
    }();
    return *pool;
}

// libargon2's allocation callbacks take no context: the block lent to the derivation running on
// this thread waits here.
thread_local std::span<std::uint8_t> lentBlock;

int lendBlock(std::uint8_t** memory, std::size_t bytes) {
    // The sizes must match exactly: 65536 KiB x 1024 = 67108864 bytes on both sides. A mismatch
    // makes the derivation fail instead of running in a block of the wrong size.
    if (bytes != lentBlock.size()) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = lentBlock.data();
    return ARGON2_OK;
}

// The block goes back to the pool, wiped, when DeriveKey returns, on every path.
void keepLentBlock(std::uint8_t*, std::size_t) {}

// Returns libargon2's own code, which DeriveKey turns into a message. An empty workingMemory is
// allowed and leaves the callbacks unset.
int argon2idInto(std::string_view password, std::span<const std::uint8_t> salt,
                 std::span<std::uint8_t> key, std::span<std::uint8_t> workingMemory) {
    // Checked before the lengths are narrowed to 32 bits: a password of 2^32 + 5 bytes would
    // otherwise be hashed as its first 5.
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
    if (salt.size() > ARGON2_MAX_SALT_LENGTH) return ARGON2_SALT_TOO_LONG;
    // libargon2 takes non-const pointers but only reads the password and the salt.
    argon2_context context{};
    context.out = key.data();
    context.outlen = static_cast<std::uint32_t>(key.size());
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(salt.data());
    context.saltlen = static_cast<std::uint32_t>(salt.size());
    context.t_cost = kArgonPasses;
    context.m_cost = kArgonMemoryKiB;
    context.lanes = kArgonLanes;
    // The thread count affects only speed, while the lanes affect the key. libargon2 calls the
    // allocation callbacks on the calling thread, not on its lane threads, so the thread-local
    // block is found.
    context.threads = kArgonLanes;
    context.version = ARGON2_VERSION_13;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (!workingMemory.empty()) {  // else libargon2 allocates for itself
        lentBlock = workingMemory;
        context.allocate_cbk = lendBlock;
        context.free_cbk = keepLentBlock;
    }
    const int rc = argon2_ctx(&context, Argon2_id);
    // Cleared because the block is about to return to the pool, where another thread may take it.
    lentBlock = {};
    return rc;
}

}  // namespace

// One context per direction, each keeping its key between calls, so alternating seal and open
// needs no new key set-up. Both also hold the state of the call in progress, so one AesGcm must
// not seal, or open, on two threads at once.
struct AesGcm::Contexts {
    CipherCtx encrypt{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
    CipherCtx decrypt{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

AesGcm::AesGcm(std::unique_ptr<Contexts> contexts) : contexts_(std::move(contexts)) {}
// The special members are defined here because destroying the contexts needs the complete Contexts
// type. A moved-from object has no contexts left and must not seal or open.
AesGcm::AesGcm(AesGcm&&) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&&) noexcept = default;
AesGcm::~AesGcm() = default;

Result<AesGcm> AesGcm::create(std::span<const std::uint8_t> key) {
    const EVP_CIPHER* cipher = gcmCipherFor(key.size());
    if (cipher == nullptr) {
        return fail("crypto/aes: invalid key size " + std::to_string(key.size()));
    }
    auto contexts = std::make_unique<Contexts>();
    // Only the cipher and key are set here; the nonce comes with each call. The nonce length stays
    // at OpenSSL's GCM default of 12 bytes, so kNonceSize has to equal that.
    if (!contexts->encrypt || !contexts->decrypt ||
        EVP_EncryptInit_ex(contexts->encrypt.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(contexts->decrypt.get(), cipher, nullptr, key.data(), nullptr) != 1) {
        return fail("crypto/aes: cipher set-up failed");
    }
    return AesGcm(std::move(contexts));
}

namespace {

// Hands the associated data to a context already given its key and nonce; none is a no-op.
bool addAad(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad, bool encrypting) {
    if (aad.empty()) return true;
    int ignored = 0;
    const int size = static_cast<int>(aad.size());
    // The null output pointer is what tells OpenSSL that these bytes are associated data, to be
    // authenticated but not encrypted.
    return encrypting ? EVP_EncryptUpdate(ctx, nullptr, &ignored, aad.data(), size) == 1
                      : EVP_DecryptUpdate(ctx, nullptr, &ignored, aad.data(), size) == 1;
}

}  // namespace

// Writes the ciphertext, as long as clear, and then the tag. clear may be the front of out, which
// seals in place. The caller must never use a nonce twice with the same key.
Status AesGcm::seal(std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> clear, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad) {
    if (out.size() != clear.size() + kTagSize) return fail("crypto/aes: output size mismatch");
    EVP_CIPHER_CTX* ctx = contexts_->encrypt.get();
    int written = 0;
    int last = 0;
    // The null cipher and key keep those from create. The order is fixed: nonce, associated data,
    // clear bytes, final step, and only then does the tag exist to be read.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !addAad(ctx, aad, true) ||
        EVP_EncryptUpdate(ctx, out.data(), &written, clear.data(),
                          static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, out.data() + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + clear.size()) != 1) {
        return fail("crypto/aes: sealing failed");
    }
    return {};
}

// Each failure, whether of size, tag or OpenSSL, gives the same kAuthFailed, so callers can't tell
// them apart.
Status AesGcm::open(std::span<const std::uint8_t, kNonceSize> nonce,
                    std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                    std::span<const std::uint8_t> aad) {
    // The size is tested first, so the subtractions of kTagSize can't wrap around.
    if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) {
        return fail(std::string(kAuthFailed));
    }
    EVP_CIPHER_CTX* ctx = contexts_->decrypt.get();
    const std::size_t clearSize = sealed.size() - kTagSize;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + clearSize);
    int written = 0;
    int last = 0;
    // The tag must be set before the final step, which does the comparison.
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1 ||
        !addAad(ctx, aad, false) ||
        EVP_DecryptUpdate(ctx, out.data(), &written, sealed.data(), static_cast<int>(clearSize)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx, out.data() + written, &last) != 1) {
        // The update has already written clear bytes before the tag is compared, so
        // unauthenticated output is wiped before returning.
        SecureZero(out);
        return fail(std::string(kAuthFailed));
    }
    return {};
}

// The nonce goes in front of the sealed bytes so that aesGcmDecrypt can read it back. Keeping
// nonces unique per key is the caller's task.
Result<Bytes> aesGcmEncryptWithNonce(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t, kNonceSize> nonce,
                                     std::span<const std::uint8_t> data,
                                     std::span<const std::uint8_t> aad) {
    auto gcm = AesGcm::create(key);
    if (!gcm) return std::unexpected(gcm.error());
    Bytes blob(kNonceSize + data.size() + kTagSize);
    std::copy(nonce.begin(), nonce.end(), blob.begin());
    if (auto sealed = gcm->seal(nonce, data, std::span(blob).subspan(kNonceSize), aad); !sealed) {
        return std::unexpected(sealed.error());
    }
    return blob;
}

Result<Bytes> aesGcmEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                            std::span<const std::uint8_t> aad) {
    std::array<std::uint8_t, kNonceSize> nonce{};
    // A failure here is returned as an error, whereas GenerateRandomBytes ends the process.
    if (RAND_bytes(nonce.data(), kNonceSize) != 1) return fail("crypto/rand: nonce read failed");
    return aesGcmEncryptWithNonce(key, nonce, data, aad);
}

Result<SecretBytes> aesGcmDecrypt(std::span<const std::uint8_t> key,
                                  std::span<const std::uint8_t> ciphertext,
                                  std::span<const std::uint8_t> aad) {
    auto gcm = AesGcm::create(key);
    if (!gcm) return std::unexpected(gcm.error());
    // Input shorter than a nonce has its own message; a whole nonce followed by less than a tag
    // counts as failed authentication. A nonce and a tag alone are long enough and can open to
    // empty clear data.
    if (ciphertext.size() < kNonceSize) return fail(std::string(kCiphertextTooShort));
    const auto sealed = ciphertext.subspan(kNonceSize);
    if (sealed.size() < kTagSize) return fail(std::string(kAuthFailed));
    SecretBytes clear(sealed.size() - kTagSize);
    const std::span<const std::uint8_t, kNonceSize> nonce(ciphertext.data(), kNonceSize);
    if (auto opened = gcm->open(nonce, sealed, clear, aad); !opened) {
        return std::unexpected(opened.error());
    }
    return clear;
}

void GenerateRandomBytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // The function returns no status, so it aborts rather than let a caller go on with a buffer
    // that was not filled, such as a predictable key or nonce.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        std::fputs("fatal: the system's random source failed\n", stderr);
        std::abort();
    }
}

Bytes GenerateRandomBytes(std::size_t n) {
    Bytes bytes(n);
    GenerateRandomBytes(std::span(bytes));
    return bytes;
}

SecretBytes GenerateSecretBytes(std::size_t n) {
    SecretBytes bytes(n);
    GenerateRandomBytes(std::span(bytes));
    return bytes;
}

// Blocks while all the slots are taken. The key is kKeySize bytes, and the same password and salt
// give the same key.
Result<SecretBytes> DeriveKey(std::string_view password, std::span<const std::uint8_t> salt) {
    SecretBytes key(kKeySize);
    derivationSlots.acquire();
    countDerivationStarted();
    // The pool holds one block per slot; only a failed mapping leaves a slot without one.
    const std::span<std::uint8_t> block = argonMemory().take();
    const int rc = argon2idInto(password, salt, key, block);
    // The block goes back before the slot is released, so that the next holder finds one in the
    // pool.
    if (!block.empty()) argonMemory().giveBack(block);
    --derivationsRunning;
    derivationSlots.release();
    // The result is tested only after block, count and slot are returned, so a failed derivation
    // doesn't use up a slot.
    if (rc != ARGON2_OK) return fail(std::string("argon2: ") + argon2_error_message(rc));
    return key;
}

int PeakConcurrentDerivations() {
    return derivationsPeak.load();
}

void ResetPeakConcurrentDerivations() {
    // Restarts from the current count, not zero: with two derivations running, the new peak is 2.
    derivationsPeak = derivationsRunning.load();
}

// A plain, unsalted SHA-256 of the data, giving 32 bytes.
SecretBytes HashMegakey(std::span<const std::uint8_t> data) {
    SecretBytes digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

void SecureZero(std::span<std::uint8_t> data) {
    // glibc's explicit_bzero is as safe from elision as OPENSSL_cleanse and runs at memset
    // speed, which matters for the per-chunk wipe of decryption.
    if (!data.empty()) explicit_bzero(data.data(), data.size());
}

void SecureZero(std::string& text) {
    // The wipe must come before clear(), which sets the size to 0 and would leave nothing to
    // overwrite.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

std::string toHex(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (const std::uint8_t byte : data) {
        // The high half goes first, so 0xaf becomes "af".
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text;
}

// Decodes pairs up to the first one that isn't hex: "0a1g" gives the single byte 0x0a. There is no
// error, so a caller that needs the whole text decoded must compare the sizes.
Bytes fromHexPrefix(std::string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    // Testing i + 1 drops an odd last digit ("abc" gives 0xab) and, unlike size() - 1, can't wrap
    // on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = OPENSSL_hexchar2int(static_cast<unsigned char>(text[i]));
        const int low = OPENSSL_hexchar2int(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace ark
