#pragma once

// Inputs of the test vectors of docs/key-hierarchy.md that several tests start from.

#include "byte_strings.h"

namespace level_reader::document_vectors {

inline const Bytes kTopKey = test_bytes::Ascending(0x00, 32);   // V1
inline const Bytes kDataKey = test_bytes::Ascending(0x20, 32);  // V4, V5
inline const Bytes kStep7Private =                              // V2
    test_bytes::Hex("4fdae624e6825e9ebf66d96c1535764545f2995e5f11acbbdf8f13da3c0bac00");
inline const Bytes kStep7Public =
    test_bytes::Hex("472e9ac0fb7468a89ee98504013376eb2b82eb0a6cc71f5c661798871a8d7d27");
inline const Bytes kAlicePrivate = test_bytes::Ascending(0x60, 32);  // V6
inline const Bytes kAlicePublic =
    test_bytes::Hex("675dd574ed7789310b3d2e7681f3790b466c773b1521fecf36577958371ea52f");

}  // namespace level_reader::document_vectors
