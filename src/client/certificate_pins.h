#pragma once

#include <QString>

namespace client {

// The server certificates this user has trusted, one SHA-256 fingerprint per "host:port" as typed
// (trimmed, host in any letter case), kept in the client's own settings. A certificate is pinned
// once the server has answered a frame over TLS, so a pinned address is never used without it.
class CertificatePins {
  public:
    // The fingerprint trusted for address, or an empty string when none is.
    [[nodiscard]] QString pinned(const QString& address) const;
    [[nodiscard]] bool answeredPrivately(const QString& address) const {
        return !pinned(address).isEmpty();
    }
    // Trusts fingerprint for address from now on, in place of any earlier one.
    void trust(const QString& address, const QString& fingerprint);

  private:
    [[nodiscard]] static QString settingsKey(const QString& address);
};

}  // namespace client
