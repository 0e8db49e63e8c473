#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace mount {

// A password from standard input: typed at the terminal without echo after prompt (on standard
// error), or the first line when standard input is not a terminal. The line's end is not part
// of it. The caller wipes it.
[[nodiscard]] ark::Result<std::string> readPassword(std::string_view prompt);

}  // namespace mount
