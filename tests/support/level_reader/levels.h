#pragma once

// Steps and the keys derived one way from a generation's top key.

#include <cstdint>
#include <optional>

#include "primitives.h"

namespace level_reader {

inline constexpr int kTopStep = 10;

// The step a file of stored level v is sealed at.
int FileStep(std::int64_t level);
// The step an account of stored level v holds; none at level 0 and below.
std::optional<int> AccountStep(std::int64_t level);

// K[to] from K[from], to <= from: one HKDF per step down.
Bytes LevelKeyBelow(ByteView key, int from, int to);
// x of the level key pair of a step's key.
Bytes LevelPrivateKey(ByteView levelKey);

// The associated data of the sealed values, byte for byte.
Bytes GrantAad(std::uint64_t generation, int step);
Bytes PendingGrantAad(std::string_view username, std::uint64_t generation, int step);
Bytes LinkAad(std::uint64_t generation, int step);
Bytes FileKeyAad(std::uint64_t generation, int step);
Bytes AccountKeyAad(std::string_view username);

Bytes NameKey(ByteView dataKey);
Bytes AuditChainKey(ByteView masterKey);
Bytes PendingKey(ByteView masterKey);
Bytes MegakeyPrivateKey(ByteView megakeyDigest);

}  // namespace level_reader
