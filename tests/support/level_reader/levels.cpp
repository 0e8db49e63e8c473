/*
 * Maps stored levels to steps, derives keys one way with HKDF, and builds the associated data that
 * ties a sealed value to its place. Each label and field order is part of the format: change one
 * byte and existing values no longer open.
 */
#include "levels.h"

#include <string>

namespace level_reader {

int FileStep(std::int64_t level) {
    // Clamped before the cast, so a huge level cannot be cut to a small int: -3 gives 1, 7 gives
    // 7, 42 gives 10.
    if (level <= 1) return 1;
    return level >= kTopStep ? kTopStep : static_cast<int>(level);
}

std::optional<int> AccountStep(std::int64_t level) {
    // Unlike a file, which gets step 1 here.
    if (level <= 0) return std::nullopt;
    return FileStep(level);
}

Bytes LevelKeyBelow(ByteView key, int from, int to) {
    Bytes current(key.begin(), key.end());
    // From 7 to 5 this derives step 6, then 5. With to at or above from the key comes back
    // unchanged, so callers must check the order first.
    for (int step = from - 1; step >= to; --step) {
        current = Hkdf(current, Ascii("arkwell level v1 " + std::to_string(step)));
    }
    return current;
}

Bytes LevelPrivateKey(ByteView levelKey) {
    return Hkdf(levelKey, Ascii("arkwell level box v1"));
}

Bytes GrantAad(std::uint64_t generation, int step) {
    return Concat(
        {Ascii("arkwell grant v1"), U64Be(generation), U8(static_cast<std::uint8_t>(step))});
}

Bytes PendingGrantAad(std::string_view username, std::uint64_t generation, int step) {
    // The length prefix marks where the variable-length username ends.
    return Concat({Ascii("arkwell pending grant v1"), LengthPrefixed(Ascii(username)),
                   U64Be(generation), U8(static_cast<std::uint8_t>(step))});
}

Bytes LinkAad(std::uint64_t generation, int step) {
    return Concat(
        {Ascii("arkwell link v1"), U64Be(generation), U8(static_cast<std::uint8_t>(step))});
}

Bytes FileKeyAad(std::uint64_t generation, int step) {
    return Concat(
        {Ascii("arkwell file key v1"), U64Be(generation), U8(static_cast<std::uint8_t>(step))});
}

Bytes AccountKeyAad(std::string_view username) {
    return Concat({Ascii("arkwell account key v1"), LengthPrefixed(Ascii(username))});
}

Bytes NameKey(ByteView dataKey) {
    return Hkdf(dataKey, Ascii("arkwell file name v1"));
}

Bytes AuditChainKey(ByteView masterKey) {
    return Hkdf(masterKey, Ascii("arkwell audit chain v1"));
}

Bytes PendingKey(ByteView masterKey) {
    return Hkdf(masterKey, Ascii("arkwell pending grant v1"));
}

Bytes MegakeyPrivateKey(ByteView megakeyDigest) {
    return Hkdf(megakeyDigest, Ascii("arkwell megakey box v1"));
}

}  // namespace level_reader
