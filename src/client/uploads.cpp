/*
 * Takes files from a drop or the file picker, asks for a level and sends them to the server from a
 * background task. The prompts run as a chain of callbacks on the UI thread, each handing the file
 * choice and onDone to the next. The task reports to a transfer dialog and finally posts its
 * outcome back to the UI thread, where the dialog closes, the result is shown and onDone runs. An
 * UploadStop shared by the dialog and the task carries the wish to stop.
 */
#include "client/uploads.h"

#include <QFileInfo>
#include <filesystem>
#include <memory>
#include <stop_token>

#include "client/client_app.h"
#include "client/level_dialog.h"
#include "client/local_files.h"
#include "client/transfer_dialog.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"

namespace client {

namespace {

std::filesystem::path localPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

// A file gone since the drop, or a regular file that cannot be read, is passed over like one
// never dropped; anything else that is no regular file fails.
bool passedOver(const QString& file) {
    // QFileInfo looks through links, so a link whose target is gone counts as not existing.
    const QFileInfo info(file);
    return !info.exists() || (info.isFile() && !info.isReadable());
}

// A transfer's own stop: "Cancel" requests it, and so does the window closing.
struct UploadStop {
    // If the window is already closing, the callback runs during construction and the upload
    // starts out stopped. It holds this, so the object must stay at one address; the callers keep
    // it in a shared_ptr.
    explicit UploadStop(std::stop_token closing)
        : onClosing(std::move(closing), [this] { cancel.request_stop(); }) {}
    // Declared before onClosing, so that it exists before the callback can run and is destroyed
    // after the callback is gone.
    std::stop_source cancel;
    std::stop_callback<std::function<void()>> onClosing;
};

// Uploads file as number of count, the dialog following its bytes.
ark::Status uploadOneOf(ClientApp& app, ark::TunnelClient& tunnel, const QString& file, int number,
                        int count, std::int64_t level, const QPointer<TransferDialog>& dialog,
                        std::stop_token stop) {
    postFile(app, dialog, QFileInfo(file).fileName(), number, count);
    // Runs on the background thread; the progress callback refers to the caller's dialog pointer,
    // which has to live until the upload returns.
    return tunnel.uploadFile(
        localPath(file), level,
        [&app, &dialog](std::int64_t done, std::int64_t total) {
            postBytes(app, dialog, done, total);
        },
        std::move(stop));
}

void uploadBatch(ClientApp& app, QStringList files, std::int64_t level,
                 std::function<void()> onDone) {
    // Taken before files is moved into the task.
    const auto count = int(files.size());
    // Shared, because the dialog's cancel callback and the task both use it and either may be the
    // last to let go.
    auto stop = std::make_shared<UploadStop>(app.stopToken());
    const auto dialog = openTransferDialog(app, QStringLiteral("Uploading %1 files...").arg(count),
                                           [stop] { stop->cancel.request_stop(); });
    // The task holds its own share of the tunnel, so the whole batch and the check at the end
    // concern the same connection.
    runLongInBackground([&app, files = std::move(files), level, dialog, count, stop,
                         tunnel = app.sharedTunnel(), onDone = std::move(onDone)]() mutable {
        int number = 0;
        int failed = 0;
        const std::stop_token cancelled = stop->cancel.get_token();
        for (const QString& file : files) {
            // Files passed over are numbered too, so the dialog shows places in the list: if the
            // second of 5 is gone, it goes from "1 of 5" to "3 of 5".
            ++number;
            // The files left after a lost connection, a closed window or "Cancel" fail without
            // a try.
            const bool canSend = tunnel->isOpen() && !cancelled.stop_requested();
            // The order of the tests matters: a file passed over is no failure while sending is
            // possible, but once it is not, the remaining files count as failed without being
            // looked at. If the connection drops during file 3 of 5, files 3, 4 and 5 fail and the
            // message says 3 of 5.
            if (!canSend || (!passedOver(file) && !uploadOneOf(app, *tunnel, file, number, count,
                                                               level, dialog, cancelled))) {
                ++failed;
            }
        }
        // Widgets may be used on the UI thread only, so the outcome is handed over there. The
        // progress dialog goes first, then the message comes up.
        app.runOnUI([&app, dialog, failed, count, tunnel, onDone = std::move(onDone)] {
            finishTransferDialog(dialog);
            app.checkConnection(tunnel);
            if (failed == 0) {
                ui::showInfo(&app.Window, QStringLiteral("Success"),
                             QStringLiteral("Batch Upload Complete"));
            } else {
                ui::showError(
                    &app.Window,
                    QStringLiteral("%1 of %2 files failed to upload.").arg(failed).arg(count));
            }
            // Runs after failures too, since part of the batch may have been stored.
            onDone();
        });
    });
}

void uploadOne(ClientApp& app, const QString& file, std::int64_t level,
               std::function<void()> onDone) {
    auto stop = std::make_shared<UploadStop>(app.stopToken());
    const auto dialog = openTransferDialog(app, QStringLiteral("Uploading..."),
                                           [stop] { stop->cancel.request_stop(); });
    runInBackground(
        [&app, file, level, dialog, stop, tunnel = app.sharedTunnel(), onDone = std::move(onDone)] {
            // Number 1 of 1 makes the dialog show the bare name. passedOver is not asked here: a
            // chosen file that cannot be sent ends in an error message instead of being skipped.
            const ark::Status stored =
                uploadOneOf(app, *tunnel, file, 1, 1, level, dialog, stop->cancel.get_token());
            app.runOnUI([&app, dialog, tunnel, stored, onDone = std::move(onDone)] {
                finishTransferDialog(dialog);
                if (!stored) app.checkConnection(tunnel);
                if (stored) {
                    ui::showInfo(&app.Window, QStringLiteral("Success"),
                                 QStringLiteral("Upload Complete"));
                } else {
                    ui::showError(&app.Window, QString::fromStdString(stored.error().message));
                }
                onDone();
            });
        });
}

}  // namespace

void handleBatchDrop(ClientApp& app, const QStringList& droppedPaths,
                     std::function<void()> onDone) {
    QStringList files = collectFiles(droppedPaths);
    // A drop that yields no files ends here, with no question and without onDone.
    if (files.isEmpty()) return;
    const QString question = QStringLiteral("Upload %1 files?").arg(files.size());
    // The question above is built first, as files is moved into this callback. Each callback moves
    // its captures on to the next step, so it can do its work just once.
    ui::askConfirmation(
        &app.Window, QStringLiteral("Batch Upload"), question,
        [&app, files = std::move(files), onDone = std::move(onDone)]() mutable {
            askLevel(&app.Window, QStringLiteral("Select Level"), QStringLiteral("Start Upload"),
                     [&app, files = std::move(files),
                      onDone = std::move(onDone)](std::int64_t level) mutable {
                         uploadBatch(app, std::move(files), level, std::move(onDone));
                     });
        });
}

void uploadSingleFile(ClientApp& app, std::function<void()> onDone) {
    askLevel(&app.Window, QStringLiteral("Upload File"), QStringLiteral("Select File"),
             [&app, onDone = std::move(onDone)](std::int64_t level) mutable {
                 app.Files().openFile(&app.Window, [&app, level, onDone = std::move(onDone)](
                                                       std::optional<QString> file) mutable {
                     // With no file chosen nothing is uploaded and onDone is not called.
                     if (file) uploadOne(app, *file, level, std::move(onDone));
                 });
             });
}

}  // namespace client
