#include "core/keys/key_ring.h"

#include <optional>
#include <string>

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
    // The oldest held key that reaches the generation takes the fewest links.
    for (auto it = held_.lower_bound(generation); it != held_.end(); ++it) {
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
        // that does not open gives way to the next lower one.
        std::optional<SecretBytes> older;
        int linkStep = currentStep;
        for (; linkStep >= step && !older; --linkStep) {
            const auto link = links_.find({current, linkStep});
            if (link == links_.end()) continue;
            auto opened = OpenLink(LevelKeyBelow(key, currentStep, linkStep), link->second, current,
                                   linkStep);
            if (opened) older = std::move(*opened);
        }
        if (!older) return fail("no link reaches generation " + std::to_string(current - 1));
        key = std::move(*older);
        --current;
        currentStep = linkStep + 1;
    }
    return LevelKeyBelow(key, currentStep, step);
}

}  // namespace ark
