#pragma once

#include <cstddef>
#include <string_view>

#include "core/container/container.h"
#include "protocol/base64.h"

namespace ark {

// A chunk message in its compact form, {"chunk":"<Base64>"}. It holds only Base64 characters,
// which JSON never escapes, so its size follows from the bytes it carries.
inline constexpr std::string_view kChunkPrefix = R"({"chunk":")";
inline constexpr std::string_view kChunkSuffix = R"("})";

[[nodiscard]] constexpr std::size_t chunkMessageSize(std::size_t bytes) {
    return kChunkPrefix.size() + base64Size(bytes) + kChunkSuffix.size();
}

// The largest message a conforming peer sends in a transfer: a whole chunk of file data.
inline constexpr std::size_t kFullChunkMessageSize = chunkMessageSize(kChunkSize);

}  // namespace ark
