#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace client {

// A "AB:CD:..." fingerprint in lines of eight bytes, so that it fits a narrow column.
[[nodiscard]] QString fingerprintLines(const QString& fingerprint);

// Refuses a server certificate other than the trusted one, showing both fingerprints. onTrust
// runs only when the user chose to trust the offered certificate and confirmed that choice.
// Tests find the dialog as "certificateChangedDialog" and its button as "trustNewCertificate".
void showCertificateChanged(QWidget* parent, const QString& address, const QString& trusted,
                            const QString& offered, std::function<void()> onTrust);

inline constexpr const char* kNoPrivateChannelQuestion =
    "This server offers no private channel: anyone holding the session key can read this "
    "session. Connect anyway?";

// Asks once whether to connect without a private channel; onYes runs on Yes.
void askPlainConnection(QWidget* parent, std::function<void()> onYes);

}  // namespace client
