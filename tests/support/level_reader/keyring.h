#pragma once

// What a holder reached: the format-1 master key, its level keys by generation (from grants or
// pending grants), and the links that lead from a generation to the one before.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vault_copy.h"

namespace level_reader {

class Keyring {
  public:
    explicit Keyring(std::map<GenerationStep, std::string> links) : links_(std::move(links)) {}

    void HoldMasterKey(Bytes masterKey) { masterKey_ = std::move(masterKey); }
    void HoldAuditKey(Bytes auditKey) { auditKey_ = std::move(auditKey); }
    // A level key of a generation; of two for the same generation the higher step is kept.
    void HoldLevelKey(std::uint64_t generation, int step, Bytes key);

    const std::optional<Bytes>& MasterKey() const { return masterKey_; }
    const std::optional<Bytes>& AuditKey() const { return auditKey_; }
    // The level keys held as they came, by generation: (step, key).
    std::map<std::uint64_t, std::pair<int, Bytes>> HeldLevelKeys() const;

    // K_h[t] by the resolution of held keys and links; the error says why it is out of reach.
    Outcome<Bytes> LevelKey(std::uint64_t generation, int step) const;
    // For each generation, the highest step whose key is reachable; generations with none left out.
    std::map<std::uint64_t, int> ReachedSteps(const std::vector<std::uint64_t>& generations) const;

  private:
    struct HeldKey {
        int step = 0;
        Bytes key;
    };
    Outcome<Bytes> Descend(std::uint64_t from, const HeldKey& held, std::uint64_t generation,
                           int step) const;

    std::map<GenerationStep, std::string> links_;
    std::map<std::uint64_t, HeldKey> held_;
    std::optional<Bytes> masterKey_;
    std::optional<Bytes> auditKey_;
};

}  // namespace level_reader
