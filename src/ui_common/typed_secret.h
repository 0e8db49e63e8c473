#pragma once

#include <QString>
#include <string_view>

#include "core/crypto/secret_bytes.h"

namespace ui {

// Typed secrets (passwords) as UTF-8 in memory that is wiped when freed; Qt's own temporary
// UTF-8 copy is wiped before it is freed, too.
[[nodiscard]] ark::SecretBytes utf8Secret(const QString& text);
[[nodiscard]] std::string_view asText(const ark::SecretBytes& bytes);

}  // namespace ui
