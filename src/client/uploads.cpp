/*
 * Takes uploads from the first question to the closing message. A drop is expanded into files,
 * confirmed and given a level before uploadBatch starts; a single upload asks for the level first
 * and the file second, then goes to uploadOne. Both send in a background task and post the result
 * to the UI thread, where the dialog is closed, the message shown and onDone called. If the user
 * backs out before the upload starts, onDone is not called.
 */
#include "client/uploads.h"

#include <QFileInfo>
#include <filesystem>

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
    // exists() follows links, so a link whose target is gone is passed over too. A pipe exists but
    // is no regular file, so it goes on to uploadFile.
    const QFileInfo info(file);
    return !info.exists() || (info.isFile() && !info.isReadable());
}

void uploadBatch(ClientApp& app, QStringList files, std::int64_t level,
                 std::function<void()> onDone) {
    const auto count = int(files.size());
    const auto dialog = openTransferDialog(app, QStringLiteral("Uploading %1 files...").arg(count));
    // The tunnel and the stop token are taken before the task starts, so the whole batch stays
    // with the tunnel it began on.
    runLongInBackground([&app, files = std::move(files), level, dialog, count,
                         tunnel = app.sharedTunnel(), stop = app.stopToken(),
                         onDone = std::move(onDone)]() mutable {
        int done = 0;
        int failed = 0;
        for (const QString& file : files) {
            // The files left after a lost connection or a closed window fail without a try.
            const bool canSend = tunnel->isOpen() && !stop.stop_requested();
            // A passed-over file counts as done but not as failed: with four files, one gone and
            // one refused, the bar still moves by quarters to full and the message says 1 of 4.
            // While canSend is false, passedOver is not asked, so even a file that is gone counts
            // as failed.
            if (!canSend ||
                (!passedOver(file) && !tunnel->uploadFile(localPath(file), level, {}, stop))) {
                ++failed;
            }
            ++done;
            postFraction(app, dialog, double(done) / double(count));
        }
        app.runOnUI([&app, dialog, failed, count, tunnel, onDone = std::move(onDone)] {
            finishTransferDialog(dialog);
            // The errors of single files are not kept, so the connection is checked after the
            // batch whatever the count of failures.
            app.checkConnection(tunnel);
            if (failed == 0) {
                ui::showInfo(&app.Window, QStringLiteral("Success"),
                             QStringLiteral("Batch Upload Complete"));
            } else {
                ui::showError(
                    &app.Window,
                    QStringLiteral("%1 of %2 files failed to upload.").arg(failed).arg(count));
            }
            onDone();
        });
    });
}

void uploadOne(ClientApp& app, const QString& file, std::int64_t level,
               std::function<void()> onDone) {
    const auto dialog = openTransferDialog(app, QStringLiteral("Uploading..."));
    runInBackground([&app, file = localPath(file), level, dialog, tunnel = app.sharedTunnel(),
                     stop = app.stopToken(), onDone = std::move(onDone)] {
        const ark::Status stored = tunnel->uploadFile(
            file, level,
            [&app, &dialog](std::int64_t done, std::int64_t total) {
                // With a total of 0 the division would give no usable fraction, so none is posted.
                if (total > 0) postFraction(app, dialog, double(done) / double(total));
            },
            stop);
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
    // A drop that yields no files ends without a question, and uploadBatch therefore gets at least
    // one.
    if (files.isEmpty()) return;
    const QString question = QStringLiteral("Upload %1 files?").arg(files.size());
    ui::askConfirmation(
        &app.Window, QStringLiteral("Batch Upload"), question,
        [&app, files = std::move(files), onDone = std::move(onDone)]() mutable {
            // The list and onDone are moved on from step to step, which is why these lambdas are
            // mutable and serve for one answer only.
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
                     if (file) uploadOne(app, *file, level, std::move(onDone));
                 });
             });
}

}  // namespace client
