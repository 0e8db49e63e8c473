#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace client {

class ClientApp;

// A transfer's progress: the file under way, a bar, the bytes done of the file's size with the
// speed and the time left, and "Cancel" beside "Hide". Hiding leaves the transfer running;
// "Cancel" calls onCancel once; the task that owns the transfer closes the dialog when it ends.
// objectName "transferDialog".
class TransferDialog final : public QDialog {
    Q_OBJECT

  public:
    TransferDialog(QWidget* parent, const QString& title, std::function<void()> onCancel);

    // File number of count (from 1) begins; its speed is measured from now.
    void startFile(const QString& name, int number, int count);
    // Of the file under way; total 0 when its size is unknown.
    void setBytes(std::int64_t done, std::int64_t total);
    // Hides the dialog for good and deletes it.
    void finish();

  private:
    void cancel();

    QLabel* file_;
    QProgressBar* bar_;
    QLabel* figures_;
    QPushButton* cancel_;
    std::function<void()> onCancel_;
    QElapsedTimer sinceStart_;
    int number_ = 1;
    int count_ = 1;
};

// Opens a transfer dialog over the window; the task keeps the pointer, which turns null if the
// dialog is gone.
[[nodiscard]] QPointer<TransferDialog> openTransferDialog(ClientApp& app, const QString& title,
                                                          std::function<void()> onCancel);
// From a background task, through runOnUI: the next file begins, and its bytes so far.
void postFile(ClientApp& app, const QPointer<TransferDialog>& dialog, const QString& name,
              int number, int count);
void postBytes(ClientApp& app, const QPointer<TransferDialog>& dialog, std::int64_t done,
               std::int64_t total);
// On the UI thread: closes the dialog if it is still there.
void finishTransferDialog(const QPointer<TransferDialog>& dialog);

}  // namespace client
