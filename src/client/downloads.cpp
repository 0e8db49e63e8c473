#include "client/downloads.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "client/client_app.h"
#include "client/transfer_dialog.h"
#include "core/files/batch_names.h"
#include "protocol/tunnel_client.h"
#include "ui_common/message_dialogs.h"

namespace client {

void downloadFile(ClientApp& app, std::int64_t id, const QString& folder) {
    const auto dialog = openTransferDialog(app, QStringLiteral("Downloading..."));
    runInBackground([&app, id, dialog, tunnel = app.sharedTunnel(),
                     folder = std::filesystem::path(folder.toStdString())] {
        auto saved = ark::downloadToFolder(
            *tunnel, id, folder, [&app, &dialog](std::int64_t done, std::int64_t total) {
                if (total > 0) postFraction(app, dialog, double(done) / double(total));
            });
        app.runOnUI([&app, dialog, tunnel, saved = std::move(saved)] {
            finishTransferDialog(dialog);
            if (!saved) app.checkConnection(tunnel);
            if (saved) {
                ui::showInfo(&app.Window, QStringLiteral("Done"), QStringLiteral("File Saved"));
            } else {
                ui::showError(&app.Window, QString::fromStdString(saved.error().message));
            }
        });
    });
}

void downloadBatch(ClientApp& app, std::vector<std::int64_t> ids, const QString& folder,
                   std::function<void()> onFinished) {
    const auto count = int(ids.size());
    const auto dialog =
        openTransferDialog(app, QStringLiteral("Downloading %1 files...").arg(count));
    runLongInBackground([&app, ids = std::move(ids), dialog, count, tunnel = app.sharedTunnel(),
                         folder = std::filesystem::path(folder.toStdString()),
                         onFinished = std::move(onFinished)]() mutable {
        int saved = 0;
        ark::BatchFileNames names;
        for (const std::int64_t id : ids) {
            if (!ark::downloadToFolder(*tunnel, id, folder, {}, &names)) {
                // Without a connection the rest would fail too.
                if (!tunnel->isOpen()) break;
                continue;
            }
            ++saved;
            postFraction(app, dialog, double(saved) / double(count));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        app.runOnUI([&app, dialog, saved, count, tunnel, onFinished = std::move(onFinished)] {
            finishTransferDialog(dialog);
            app.checkConnection(tunnel);
            ui::showInfo(&app.Window, QStringLiteral("Batch Complete"),
                         QStringLiteral("Downloaded %1/%2 files.").arg(saved).arg(count));
            onFinished();
        });
    });
}

}  // namespace client
