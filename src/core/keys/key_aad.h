#pragma once

#include <cstdint>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ark {

// The associated data of each sealed key: a label, then what the key belongs to, so that a
// sealed value moved to another row, generation or step does not open.
[[nodiscard]] Bytes AccountKeyAad(std::string_view username);
[[nodiscard]] Bytes GrantAad(std::int64_t generation, int step);
[[nodiscard]] Bytes PendingGrantAad(std::string_view username, std::int64_t generation, int step);
[[nodiscard]] Bytes LinkAad(std::int64_t generation, int step);
[[nodiscard]] Bytes FileKeyAad(std::int64_t generation, int step);

}  // namespace ark
