#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/grant_limit.h"
#include "core/error.h"

namespace arkwell {

class VaultApp;

// After sessionAllows, which reads the session's own level afresh: true when check refused the
// account change, or could not be made. The error is then shown and failAction's audit row
// written with details (and the refusal's suffix).
[[nodiscard]] bool refusedGrant(VaultApp& v,
                                const ark::Result<std::optional<ark::GrantRefusal>>& check,
                                std::string_view failAction, const std::string& details);

}  // namespace arkwell
