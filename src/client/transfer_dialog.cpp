/*
 * Shows how far a background transfer has got. The task gets a guarded pointer from
 * openTransferDialog and sends fractions through postFraction; finishTransferDialog ends the
 * dialog on the UI thread. Hiding does not delete the dialog, so later fractions still reach it.
 */
#include "client/transfer_dialog.h"

#include "client/client_app.h"

#include <QDialogButtonBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace client {

namespace {

constexpr int kBarSteps = 1000;

}  // namespace

TransferDialog::TransferDialog(QWidget* parent, const QString& title)
    : QDialog(parent), bar_(new QProgressBar) {
    setObjectName(QStringLiteral("transferDialog"));
    setWindowTitle(title);
    setMinimumWidth(360);
    bar_->setObjectName(QStringLiteral("transferProgress"));
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    bar_->setAccessibleName(title);
    auto* buttons = new QDialogButtonBox;
    QPushButton* hide = buttons->addButton(QStringLiteral("Hide"), QDialogButtonBox::RejectRole);
    hide->setObjectName(QStringLiteral("hideButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 20, 20, 14);
    box->setSpacing(14);
    box->addWidget(bar_);
    box->addWidget(buttons);
}

void TransferDialog::setFraction(double done) {
    // Clamping keeps the value within the bar's range, and the cast cuts off the rest: 0.4567
    // gives 456, 1.0 gives 1000.
    bar_->setValue(int(std::clamp(done, 0.0, 1.0) * kBarSteps));
}

void TransferDialog::finish() {
    hide();
    // Deletion waits for the event loop, so dialog code still on the call stack can return first.
    deleteLater();
}

QPointer<TransferDialog> openTransferDialog(ClientApp& app, const QString& title) {
    auto* dialog = new TransferDialog(&app.Window, title);
    dialog->open();
    return dialog;
}

void postFraction(ClientApp& app, const QPointer<TransferDialog>& dialog, double fraction) {
    // The pointer is tested inside the posted call, because the dialog may go between posting and
    // running.
    app.runOnUI([dialog, fraction] {
        if (dialog) dialog->setFraction(fraction);
    });
}

void finishTransferDialog(const QPointer<TransferDialog>& dialog) {
    if (dialog) dialog->finish();
}

}  // namespace client
