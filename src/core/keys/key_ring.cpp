#include "core/keys/key_ring.h"

#include "core/keys/level_keys.h"
#include "core/keys/sealed_keys.h"

namespace ark {

void KeyRing::hold(std::int64_t generation, int step, SecretBytes levelKey) {
    held_.insert_or_assign(generation, Held{step, std::move(levelKey)});
}

void KeyRing::addLink(std::int64_t generation, int step, Bytes sealed) {
    links_.insert_or_assign({generation, step}, std::move(sealed));
}

Result<SecretBytes> KeyRing::levelKey(std::int64_t generation, int step) const {
    // Newest grant first; any grant of the generation or a newer one may serve.
    for (auto it = held_.rbegin(); it != held_.rend() && it->first >= generation; ++it) {
        if (it->second.step < step) continue;
        if (auto key = walkDown(it->first, it->second, generation, step)) return key;
    }
    return fail("no key for this level");
}

Result<SecretBytes> KeyRing::walkDown(std::int64_t fromGeneration, const Held& held,
                                      std::int64_t generation, int step) const {
    std::int64_t current = fromGeneration;
    int currentStep = held.step;
    SecretBytes key = held.key;
    while (current > generation) {
        // The highest link at or below the step held that still reaches the step wanted; a link
        // that does not open is damaged, and this walk ends there.
        int linkStep = currentStep;
        while (linkStep >= step && !links_.contains({current, linkStep})) --linkStep;
        if (linkStep < step) return fail("links of an older generation are still owed");
        auto older = OpenLink(LevelKeyBelow(key, currentStep, linkStep),
                              links_.at({current, linkStep}), current, linkStep);
        if (!older) return std::unexpected(older.error());
        key = std::move(*older);
        --current;
        currentStep = linkStep;
    }
    return LevelKeyBelow(key, currentStep, step);
}

}  // namespace ark
