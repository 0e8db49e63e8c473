#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <string>

#include "core/error.h"

namespace ark {

// The SHA-256 digest of a certificate's DER form as `openssl x509 -fingerprint -sha256` prints
// it: upper-case hex pairs joined by ':'.
[[nodiscard]] std::string certificateFingerprint(X509* certificate);
// The same for the first certificate of a PEM file.
[[nodiscard]] Result<std::string> certificateFileFingerprint(const std::filesystem::path& pemFile);

}  // namespace ark
