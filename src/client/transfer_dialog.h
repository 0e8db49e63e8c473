#pragma once

#include <QDialog>
#include <QPointer>

class QProgressBar;

namespace client {

class ClientApp;

// A transfer's progress: a bar and "Hide". Hiding leaves the transfer running; the task that
// owns the transfer closes the dialog when it ends. objectName "transferDialog".
class TransferDialog final : public QDialog {
    Q_OBJECT

  public:
    TransferDialog(QWidget* parent, const QString& title);

    // done in [0, 1].
    void setFraction(double done);
    // Hides the dialog for good and deletes it.
    void finish();

  private:
    QProgressBar* bar_;
};

// Opens a transfer dialog over the window; the task keeps the pointer, which turns null if the
// dialog is gone.
[[nodiscard]] QPointer<TransferDialog> openTransferDialog(ClientApp& app, const QString& title);
// From a background task: sets the bar through runOnUI.
void postFraction(ClientApp& app, const QPointer<TransferDialog>& dialog, double fraction);
// On the UI thread: closes the dialog if it is still there.
void finishTransferDialog(const QPointer<TransferDialog>& dialog);

}  // namespace client
