#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSaltSize = 16;

inline constexpr std::string_view kAuthFailed = "cipher: message authentication failed";
inline constexpr std::string_view kCiphertextTooShort = "ciphertext too short";

// Sealed blob: 12-byte random nonce, AES-GCM ciphertext, 16-byte tag; aad is authenticated,
// not stored.
[[nodiscard]] Result<Bytes> aesGcmEncrypt(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> data,
                                          std::span<const std::uint8_t> aad = {});
// The same blob with a nonce the caller chose, for fixed test vectors; never reuse a nonce.
[[nodiscard]] Result<Bytes> aesGcmEncryptWithNonce(std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                                   std::span<const std::uint8_t> data,
                                                   std::span<const std::uint8_t> aad = {});
[[nodiscard]] Result<SecretBytes> aesGcmDecrypt(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> ciphertext,
                                                std::span<const std::uint8_t> aad = {});

// AES-GCM under one key with caller-chosen nonces; the sealed form is ciphertext then tag.
// Keeps the key schedule between calls (container chunks, tunnel frames). One thread at a time.
class AesGcm {
  public:
    // Refuses keys that are not 16, 24 or 32 bytes long.
    [[nodiscard]] static Result<AesGcm> create(std::span<const std::uint8_t> key);
    AesGcm(AesGcm&&) noexcept;
    AesGcm& operator=(AesGcm&&) noexcept;
    ~AesGcm();

    // out.size() must be clear.size() + kTagSize.
    [[nodiscard]] Status seal(std::span<const std::uint8_t, kNonceSize> nonce,
                              std::span<const std::uint8_t> clear, std::span<std::uint8_t> out,
                              std::span<const std::uint8_t> aad = {});
    // out.size() must be sealed.size() - kTagSize; fails with kAuthFailed.
    [[nodiscard]] Status open(std::span<const std::uint8_t, kNonceSize> nonce,
                              std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                              std::span<const std::uint8_t> aad = {});

  private:
    struct Contexts;
    explicit AesGcm(std::unique_ptr<Contexts> contexts);
    std::unique_ptr<Contexts> contexts_;
};

// Fills from the system's secure source; a failing source ends the process.
void GenerateRandomBytes(std::span<std::uint8_t> out);
[[nodiscard]] Bytes GenerateRandomBytes(std::size_t n);
[[nodiscard]] SecretBytes GenerateSecretBytes(std::size_t n);

// Argon2id, t=2, 64 MiB, p=4, 32 bytes. At most four derivations run at once in this process.
[[nodiscard]] Result<SecretBytes> DeriveKey(std::string_view password,
                                            std::span<const std::uint8_t> salt);

[[nodiscard]] SecretBytes HashMegakey(std::span<const std::uint8_t> data);

// Lowercase hex, two digits per byte.
[[nodiscard]] std::string toHex(std::span<const std::uint8_t> data);
// Either case; decodes the longest valid leading part and ignores the rest.
[[nodiscard]] Bytes fromHexPrefix(std::string_view text);

}  // namespace ark
