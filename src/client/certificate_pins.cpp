#include "client/certificate_pins.h"

#include <QSettings>
#include <QUrl>

namespace client {

QString CertificatePins::pinned(const QString& address) const {
    return QSettings().value(settingsKey(address)).toString();
}

void CertificatePins::trust(const QString& address, const QString& fingerprint) {
    QSettings settings;
    settings.setValue(settingsKey(address), fingerprint);
    settings.sync();
}

QString CertificatePins::settingsKey(const QString& address) {
    // Port digits have no case, so lowering the whole address lowers the host alone. A "/" would
    // open a settings group: what the user typed is percent-encoded.
    return QStringLiteral("CertificatePins/") +
           QString::fromLatin1(QUrl::toPercentEncoding(address.trimmed().toLower(), ":[]"));
}

}  // namespace client
