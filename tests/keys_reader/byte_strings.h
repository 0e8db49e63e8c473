#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "primitives.h"

namespace level_reader::test_bytes {

// "a0..ab" of the document: count bytes counting up from first.
inline Bytes Ascending(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A hex literal of the document; a typo in a test is a failure, not an empty key.
inline Bytes Hex(std::string_view hex) {
    auto bytes = FromHex(hex);
    EXPECT_TRUE(bytes) << hex;
    return bytes.value_or(Bytes{});
}

// Writes bytes to folder/name and returns its path.
inline std::filesystem::path WriteFile(const std::filesystem::path& folder, std::string_view name,
                                       ByteView bytes) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace level_reader::test_bytes
