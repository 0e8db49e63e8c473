#pragma once

#include <filesystem>
#include <string_view>

namespace ark {

inline constexpr std::string_view kCertFileName = "cert.pem";
inline constexpr std::string_view kKeyFileName = "key.pem";

// Makes a self-signed TLS certificate ("cert.pem") and its private key ("key.pem", owner-only)
// in dir unless "cert.pem" is already there. Reports nothing: a missing or broken pair shows up
// when the HTTPS service loads it.
void ensureCert(const std::filesystem::path& dir = ".");

}  // namespace ark
