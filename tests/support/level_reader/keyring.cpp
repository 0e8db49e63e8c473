/*
 * Works out the key of a generation and step from the level keys handed in and the stored links.
 * Two moves are possible: down the steps of one generation by derivation, and back one generation
 * by opening a link with a derived key. LevelKey picks held keys to start from, Descend walks from
 * one of them, and ReachedSteps probes LevelKey from the top step down. Derived keys are not
 * stored back, so HoldLevelKey has to run before the queries that should benefit.
 */
#include "keyring.h"

#include <ranges>

#include "levels.h"

namespace level_reader {

void Keyring::HoldLevelKey(std::uint64_t generation, int step, Bytes key) {
    const auto found = held_.find(generation);
    // On equal steps the first key stays. Replacing a lower step loses nothing, since the higher
    // key derives it.
    if (found != held_.end() && found->second.step >= step) return;
    held_[generation] = HeldKey{step, std::move(key)};
}

std::map<std::uint64_t, std::pair<int, Bytes>> Keyring::HeldLevelKeys() const {
    std::map<std::uint64_t, std::pair<int, Bytes>> keys;
    for (const auto& [generation, held] : held_) keys[generation] = {held.step, held.key};
    return keys;
}

Outcome<Bytes> Keyring::Descend(std::uint64_t from, const HeldKey& held, std::uint64_t generation,
                                int step) const {
    std::uint64_t current = from;
    int currentStep = held.step;
    Bytes key = held.key;
    while (current > generation) {
        // The highest link of this generation that the key reaches and that reaches the step.
        int linkStep = 0;
        // The step can only fall along the walk, so taking the highest link keeps the most links
        // usable later. From step 7 towards step 2, links at 6 and 3 give 6.
        for (int candidate = currentStep; candidate >= step; --candidate) {
            if (links_.contains({current, candidate})) {
                linkStep = candidate;
                break;
            }
        }
        // Zero can mean "none" because callers ask for steps from 1 up.
        if (linkStep == 0) {
            return std::unexpected("no link of generation " + std::to_string(current) +
                                   " between steps " + std::to_string(step) + " and " +
                                   std::to_string(currentStep));
        }
        const Bytes linkKey = LevelKeyBelow(key, currentStep, linkStep);
        auto sealed = FromHex(links_.at({current, linkStep}));
        if (!sealed)
            return std::unexpected("link (" + std::to_string(current) + ", " +
                                   std::to_string(linkStep) + "): " + sealed.error());
        auto older = Open(linkKey, *sealed, LinkAad(current, linkStep));
        if (!older || older->size() != kKeySize) {
            return std::unexpected("link (" + std::to_string(current) + ", " +
                                   std::to_string(linkStep) + ") does not open");
        }
        key = std::move(*older);
        currentStep = linkStep;
        --current;
    }
    return LevelKeyBelow(key, currentStep, step);
}

Outcome<Bytes> Keyring::LevelKey(std::uint64_t generation, int step) const {
    std::string why = "no key of generation " + std::to_string(generation) + " or later";
    // Any held key of this generation or a later one may reach it; the newest is tried first.
    for (const auto& [from, held] : std::views::reverse(held_)) {
        // Links lead only to older generations, so keys older than the wanted one cannot help.
        if (from < generation) break;
        if (held.step < step) {
            why = "generation " + std::to_string(from) + " is held at step " +
                  std::to_string(held.step) + " only";
            continue;
        }
        auto key = Descend(from, held, generation, step);
        if (key) return key;
        why = key.error();
    }
    return std::unexpected(why);
}

std::map<std::uint64_t, int> Keyring::ReachedSteps(
    const std::vector<std::uint64_t>& generations) const {
    std::map<std::uint64_t, int> reached;
    for (std::uint64_t generation : generations) {
        for (int step = kTopStep; step >= 1; --step) {
            if (LevelKey(generation, step)) {
                reached[generation] = step;
                break;
            }
        }
    }
    return reached;
}

}  // namespace level_reader
