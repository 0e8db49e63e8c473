/*
 * Builds the byte strings that tie a sealed key to its place: a label for the kind of key, then
 * the username, generation or step that apply. Sealing and opening must build the same bytes, so a
 * change to a label or a layout shuts out the keys already sealed under it.
 */
#include "core/keys/key_aad.h"

namespace ark {
namespace {

void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Highest byte first, in eight bytes on any platform: 258 gives six zero bytes, then 1, then 2.
void appendU64(Bytes& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length fixes where the text ends, so a username cannot run into the generation that follows
// it in PendingGrantAad.
void appendLengthPrefixed(Bytes& out, std::string_view text) {
    appendU64(out, text.size());
    appendText(out, text);
}

Bytes generationAndStep(std::string_view label, std::int64_t generation, int step) {
    Bytes aad;
    appendText(aad, label);
    appendU64(aad, static_cast<std::uint64_t>(generation));
    aad.push_back(static_cast<std::uint8_t>(step));
    return aad;
}

}  // namespace

Bytes AccountKeyAad(std::string_view username) {
    Bytes aad;
    appendText(aad, "arkwell account key v1");
    appendLengthPrefixed(aad, username);
    return aad;
}

Bytes GrantAad(std::int64_t generation, int step) {
    return generationAndStep("arkwell grant v1", generation, step);
}

Bytes PendingGrantAad(std::string_view username, std::int64_t generation, int step) {
    Bytes aad;
    appendText(aad, "arkwell pending grant v1");
    appendLengthPrefixed(aad, username);
    appendU64(aad, static_cast<std::uint64_t>(generation));
    aad.push_back(static_cast<std::uint8_t>(step));
    return aad;
}

Bytes LinkAad(std::int64_t generation, int step) {
    return generationAndStep("arkwell link v1", generation, step);
}

Bytes FileKeyAad(std::int64_t generation, int step) {
    return generationAndStep("arkwell file key v1", generation, step);
}

}  // namespace ark
