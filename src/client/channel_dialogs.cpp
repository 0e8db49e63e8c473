/*
 * Builds the dialogs that stand between the user and a connection whose privacy is in doubt. A
 * changed certificate leads to a refusal that shows both fingerprints, and trusting the new one
 * takes a second, separate question. The caller's callback is handed along and runs only after the
 * last confirmation.
 */
#include "client/channel_dialogs.h"

#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "ui_common/message_dialogs.h"

namespace client {

QString fingerprintLines(const QString& fingerprint) {
    constexpr int kBytesPerLine = 8;
    const QStringList bytes = fingerprint.split(QLatin1Char(':'));
    QStringList lines;
    // A SHA-256 fingerprint has 32 bytes and gives four lines. mid stops at the end of the list,
    // so 20 parts would give lines of 8, 8 and 4.
    for (qsizetype at = 0; at < bytes.size(); at += kBytesPerLine) {
        lines.append(bytes.mid(at, kBytesPerLine).join(QLatin1Char(':')));
    }
    return lines.join(QLatin1Char('\n'));
}

namespace {

void confirmTrust(QWidget* parent, const QString& address, const QString& offered,
                  std::function<void()> onTrust) {
    ui::askConfirmation(
        parent, QStringLiteral("Trust New Certificate"),
        QStringLiteral("Trust this certificate for %1 from now on?\n\nSHA-256:\n%2\n\nOnly do this "
                       "when the server's operator has confirmed this fingerprint.")
            .arg(address.trimmed(), fingerprintLines(offered)),
        std::move(onTrust));
}

}  // namespace

void showCertificateChanged(QWidget* parent, const QString& address, const QString& trusted,
                            const QString& offered, std::function<void()> onTrust) {
    auto* box = new QMessageBox(
        QMessageBox::Critical, QStringLiteral("Certificate Changed"),
        QStringLiteral("Connection Failed: the server at %1 showed a certificate other than the "
                       "one trusted before. It may be an impostor, or its operator made a new "
                       "certificate.\n\nTrusted SHA-256:\n%2\n\nOffered SHA-256:\n%3")
            .arg(address.trimmed(), fingerprintLines(trusted), fingerprintLines(offered)),
        QMessageBox::Close, parent);
    box->setObjectName(QStringLiteral("certificateChangedDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* trust =
        box->addButton(QStringLiteral("Trust New Certificate..."), QMessageBox::ActionRole);
    trust->setObjectName(QStringLiteral("trustNewCertificate"));
    // Close answers both Enter and Escape, so a reflex key press does not lead towards trusting
    // the certificate.
    box->setDefaultButton(QMessageBox::Close);
    box->setEscapeButton(QMessageBox::Close);
    // The parent is the context because the box closes on this click and deletes itself, while the
    // question that follows belongs to the parent. All values are copied into the handler for the
    // same reason.
    QObject::connect(trust, &QPushButton::clicked, parent,
                     [parent, address, offered, onTrust = std::move(onTrust)] {
                         confirmTrust(parent, address, offered, onTrust);
                     });
    // open returns at once, so the function ends while the dialog is still showing.
    box->open();
}

void askPlainConnection(QWidget* parent, std::function<void()> onYes) {
    ui::askConfirmation(parent, QStringLiteral("No Private Channel"),
                        QString::fromLatin1(kNoPrivateChannelQuestion), std::move(onYes));
}

}  // namespace client
