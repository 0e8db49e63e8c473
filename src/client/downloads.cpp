/*
 * Runs downloads in the background and reports them through a transfer dialog. Both entry points
 * take the app's current tunnel, open a dialog whose cancel callback works on that same tunnel,
 * and hand the transfer to a background job. The job posts its progress to the dialog and leaves
 * the closing steps to a function passed to runOnUI. The closures share ownership of the tunnel,
 * so the client stays alive for a running transfer even when the app has moved to another
 * connection.
 */
#include "client/downloads.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "client/client_app.h"
#include "client/transfer_dialog.h"
#include "core/files/batch_names.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"

namespace client {

namespace {

// The protocol has no way to stop a download on its connection: "Cancel" closes the connection,
// which ends the download at once (its temporary file goes), and the session goes on over a new
// one.
std::function<void()> cancelOn(ClientApp& app, std::shared_ptr<ark::TunnelClient> tunnel,
                               std::shared_ptr<std::atomic<bool>> cancelled) {
    return [&app, tunnel = std::move(tunnel), cancelled = std::move(cancelled)] {
        // Set before the connection is closed: closing makes the download fail, and the completion
        // step must then find the flag set to report a cancellation instead of an error.
        cancelled->store(true);
        // If the app has moved to another connection meanwhile, only the old tunnel is closed and
        // the new session is left alone.
        if (tunnel == app.sharedTunnel()) {
            app.reopen();
        } else {
            tunnel->close();
        }
    };
}

// An entry can lack a name, such as one that FileListModel::tickedFiles() builds from an ID alone;
// ID 42 then shows as "File 42".
QString shownName(const ark::FileRecord& file) {
    return file.OriginalName.empty() ? QStringLiteral("File %1").arg(file.ID)
                                     : QString::fromStdString(file.OriginalName);
}

ark::TransferProgress followedBy(ClientApp& app, const QPointer<TransferDialog>& dialog) {
    return [&app, dialog](std::int64_t done, std::int64_t total) {
        postBytes(app, dialog, done, total);
    };
}

}  // namespace

void downloadFile(ClientApp& app, const ark::FileRecord& file, const QString& folder) {
    auto tunnel = app.sharedTunnel();
    // Shared by the cancel callback and the completion step, so it does not matter which of them
    // is destroyed first.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const auto dialog =
        openTransferDialog(app, QStringLiteral("Downloading..."), cancelOn(app, tunnel, cancelled));
    dialog->startFile(shownName(file), 1, 1);
    // The job captures the ID and the folder as values, because the references passed in may be
    // gone when it runs.
    runInBackground([&app, id = file.ID, dialog, tunnel, cancelled,
                     folder = std::filesystem::path(folder.toStdString())] {
        auto saved = ark::downloadToFolder(*tunnel, id, folder, followedBy(app, dialog));
        app.runOnUI([&app, dialog, tunnel, cancelled, saved = std::move(saved)] {
            finishTransferDialog(dialog);
            // The check is given the tunnel this download used, which need not be the app's
            // current one any more.
            if (!saved) app.checkConnection(tunnel);
            // Success is tested before the flag: a download that finished before the cancellation
            // took effect is reported as saved.
            if (saved) {
                ui::showInfo(&app.Window, QStringLiteral("Done"), QStringLiteral("File Saved"));
            } else if (cancelled->load()) {
                ui::showError(&app.Window, QStringLiteral("Download cancelled"));
            } else {
                ui::showError(&app.Window, QString::fromStdString(saved.error().message));
            }
        });
    });
}

void downloadBatch(ClientApp& app, std::vector<ark::FileRecord> files, const QString& folder,
                   std::function<void()> onFinished) {
    // Read before files is moved into the job; the dialog title and the summary both need it.
    const auto count = int(files.size());
    auto tunnel = app.sharedTunnel();
    // Nothing reads this flag afterwards, since a batch ends with the same summary whether it was
    // cancelled or not.
    const auto dialog =
        openTransferDialog(app, QStringLiteral("Downloading %1 files...").arg(count),
                           cancelOn(app, tunnel, std::make_shared<std::atomic<bool>>(false)));
    // The lambda is mutable so that onFinished can be moved on into the completion step.
    runLongInBackground([&app, files = std::move(files), dialog, count, tunnel,
                         folder = std::filesystem::path(folder.toStdString()),
                         onFinished = std::move(onFinished)]() mutable {
        // saved counts successes and number counts attempts. With five files of which the second
        // fails on an open tunnel, number reaches 5 and the summary says 4/5. If the tunnel closes
        // during the third instead, the loop ends and the summary says 2/5.
        int saved = 0;
        int number = 0;
        ark::BatchFileNames names;
        for (const ark::FileRecord& file : files) {
            postFile(app, dialog, shownName(file), ++number, count);
            if (!ark::downloadToFolder(*tunnel, file.ID, folder, followedBy(app, dialog), &names)) {
                // Without a connection the rest would fail too.
                if (!tunnel->isOpen()) break;
                continue;
            }
            ++saved;
            // Waits on the background thread and only after a saved file, which adds about one
            // second for 20 files.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        app.runOnUI([&app, dialog, saved, count, tunnel, onFinished = std::move(onFinished)] {
            finishTransferDialog(dialog);
            app.checkConnection(tunnel);
            ui::showInfo(&app.Window, QStringLiteral("Batch Complete"),
                         QStringLiteral("Downloaded %1/%2 files.").arg(saved).arg(count));
            // Runs even when nothing was saved, so the caller can rely on it for its own tidying
            // up.
            onFinished();
        });
    });
}

}  // namespace client
