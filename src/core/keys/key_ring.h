#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// The level keys one holder has been granted, one per generation at the step of its grant, and
// the links between generations; finds the key of any (generation, step) they reach.
class KeyRing {
  public:
    void hold(std::int64_t generation, int step, SecretBytes levelKey);
    void addLink(std::int64_t generation, int step, Bytes sealed);

    // K_generation[step], reached from a held key by links and derivation; fails when no held
    // key reaches it (a higher step, a newer generation, or links still owed).
    [[nodiscard]] Result<SecretBytes> levelKey(std::int64_t generation, int step) const;

  private:
    struct Held {
        int step;
        SecretBytes key;
    };
    [[nodiscard]] Result<SecretBytes> walkDown(std::int64_t fromGeneration, const Held& held,
                                               std::int64_t generation, int step) const;

    std::map<std::int64_t, Held> held_;
    std::map<std::pair<std::int64_t, int>, Bytes> links_;
};

}  // namespace ark
