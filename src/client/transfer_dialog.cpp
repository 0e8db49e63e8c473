/*
 * Shows how a transfer is going and lets the user call it off. The background task reports through
 * postFile and postBytes, which hop to the UI thread and there call startFile and setBytes; these
 * turn file number and byte counts into one bar over the whole batch and a line of figures. Cancel
 * runs the owner's callback but leaves the dialog open, since the task ends it through
 * finishTransferDialog once it has stopped. The widgets are touched on the UI thread alone.
 */
#include "client/transfer_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "client/client_app.h"
#include "core/format.h"

namespace client {

namespace {

// The bar runs in thousandths of the whole batch, not in bytes, whose 64-bit counts would not fit
// the bar's int range.
constexpr int kBarSteps = 1000;
// Shorter than this, a speed says more about the first chunk than about the connection.
constexpr qint64 kMeasuredAfterMs = 500;

QString bytesText(std::int64_t bytes) {
    return QString::fromStdString(ark::formatBytes(bytes));
}

// Rounds up, so a transfer with 0.3 s to go says "1 s left" and not 0. From an hour on the seconds
// are dropped: 3725 s gives 3725 / 3600 = 1 h and 125 / 60 = 2 min.
QString timeLeftText(double seconds) {
    const auto whole = std::int64_t(std::ceil(seconds));
    if (whole < 60) return QStringLiteral("%1 s left").arg(whole);
    if (whole < 3600) {
        return QStringLiteral("%1 min %2 s left").arg(whole / 60).arg(whole % 60);
    }
    return QStringLiteral("%1 h %2 min left").arg(whole / 3600).arg(whole % 3600 / 60);
}

}  // namespace

// The widgets start without a parent; the layout and the button box adopt them, so the dialog
// deletes them with itself.
TransferDialog::TransferDialog(QWidget* parent, const QString& title,
                               std::function<void()> onCancel)
    : QDialog(parent),
      file_(new QLabel),
      bar_(new QProgressBar),
      figures_(new QLabel),
      cancel_(new QPushButton(QStringLiteral("Cancel"))),
      onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("transferDialog"));
    setWindowTitle(title);
    setMinimumWidth(420);
    file_->setObjectName(QStringLiteral("transferFile"));
    // A file name may contain characters that look like markup; plain text shows them as they are.
    file_->setTextFormat(Qt::PlainText);
    file_->setWordWrap(true);
    QFont bold = file_->font();
    bold.setBold(true);
    file_->setFont(bold);
    bar_->setObjectName(QStringLiteral("transferProgress"));
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    bar_->setAccessibleName(title);
    figures_->setObjectName(QStringLiteral("transferFigures"));
    auto* buttons = new QDialogButtonBox;
    cancel_->setObjectName(QStringLiteral("cancelTransferButton"));
    // The destructive role does not make the button box emit rejected, so Cancel leaves the dialog
    // open; Hide has the reject role and goes through that signal.
    buttons->addButton(cancel_, QDialogButtonBox::DestructiveRole);
    QPushButton* hide = buttons->addButton(QStringLiteral("Hide"), QDialogButtonBox::RejectRole);
    hide->setObjectName(QStringLiteral("hideButton"));
    hide->setDefault(true);
    // Enter or Space on the first focused button must not call the transfer off.
    cancel_->setAutoDefault(false);
    hide->setFocus();
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    connect(cancel_, &QPushButton::clicked, this, &TransferDialog::cancel);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(20, 18, 20, 14);
    box->setSpacing(10);
    box->addWidget(file_);
    box->addWidget(bar_);
    box->addWidget(figures_);
    box->addSpacing(4);
    box->addWidget(buttons);
    // Started here as well as in startFile, so that setBytes has a valid timer even before the
    // first file is announced.
    sinceStart_.start();
}

void TransferDialog::startFile(const QString& name, int number, int count) {
    number_ = number;
    // At least 1, because the bar's value is divided by count_.
    count_ = std::max(count, 1);
    file_->setText(count_ == 1 ? name
                               : QStringLiteral("%1 (%2 of %3)").arg(name).arg(number).arg(count_));
    setBytes(0, 0);
    // Files before this one count as done: file 3 of 4 starts at 2 / 4 * 1000 = 500. After Cancel
    // setBytes returns early, and this line still moves the bar.
    bar_->setValue(int(double(number_ - 1) / count_ * kBarSteps));
    sinceStart_.restart();
}

void TransferDialog::setBytes(std::int64_t done, std::int64_t total) {
    if (!cancel_->isEnabled()) return;  // "Cancelling..." stays until the transfer has ended
    // The clamp keeps the bar within this file's share if done runs past total, as when the file
    // grows. An unknown size adds nothing until the next file begins.
    const double ofFile = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    // With file 2 of 3 half sent this gives (1 + 0.5) / 3 * 1000 = 500.
    bar_->setValue(int((double(number_ - 1) + ofFile) / count_ * kBarSteps));
    QString text = total > 0 ? QStringLiteral("%1 of %2").arg(bytesText(done), bytesText(total))
                             : bytesText(done);
    const qint64 elapsedMs = sinceStart_.elapsed();
    // done above 0 keeps the speed above 0 for the division below. 6,000,000 of 15,000,000 bytes
    // after 2000 ms make 3,000,000 per second, and the remaining 9,000,000 give "3 s left".
    if (done > 0 && elapsedMs >= kMeasuredAfterMs) {
        const double perSecond = double(done) * 1000.0 / double(elapsedMs);
        text += QStringLiteral(", %1/s").arg(bytesText(std::int64_t(perSecond)));
        if (total > done)
            text += QStringLiteral(", ") + timeLeftText(double(total - done) / perSecond);
    }
    figures_->setText(text);
}

// The disabled button doubles as the mark by which setBytes knows to leave the text alone. The
// callback is taken out of onCancel_ before it runs, so a second call finds it empty, and what it
// captured is released once it returns.
void TransferDialog::cancel() {
    cancel_->setEnabled(false);
    figures_->setText(QStringLiteral("Cancelling..."));
    if (onCancel_) std::exchange(onCancel_, nullptr)();
}

void TransferDialog::finish() {
    hide();
    // Deleted from the event loop, so a handler of the dialog that is still running can return
    // first. QPointers to it turn null at that moment.
    deleteLater();
}

QPointer<TransferDialog> openTransferDialog(ClientApp& app, const QString& title,
                                            std::function<void()> onCancel) {
    auto* dialog = new TransferDialog(&app.Window, title, std::move(onCancel));
    // open() returns at once, so the caller can go on to start its task while the dialog is up.
    dialog->open();
    return dialog;
}

void postFile(ClientApp& app, const QPointer<TransferDialog>& dialog, const QString& name,
              int number, int count) {
    // The values are copied into the call because it runs later, when the task may have moved on.
    // The null test belongs inside, as the dialog can go between posting and running.
    app.runOnUI([dialog, name, number, count] {
        if (dialog) dialog->startFile(name, number, count);
    });
}

void postBytes(ClientApp& app, const QPointer<TransferDialog>& dialog, std::int64_t done,
               std::int64_t total) {
    app.runOnUI([dialog, done, total] {
        if (dialog) dialog->setBytes(done, total);
    });
}

void finishTransferDialog(const QPointer<TransferDialog>& dialog) {
    if (dialog) dialog->finish();
}

}  // namespace client
