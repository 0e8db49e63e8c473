/*
 * Decrypts the ticked files into a folder the user picks. The records are taken from the model
 * before the folder dialog opens, so later changes to the ticks do not alter the batch. The work
 * then runs on a background thread and reports back on the UI thread, where the model may be gone
 * already.
 */
#include "arkwell/batch_decrypt.h"

#include <QPointer>
#include <vector>

#include "arkwell/file_list_model.h"
#include "arkwell/session_check.h"
#include "arkwell/vault_app.h"
#include "arkwell/vault_files.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

namespace {

void decryptInBackground(VaultApp& v, QPointer<FileListModel> model,
                         std::vector<ark::FileRecord> files, const QString& folder) {
    // Checked here because the session may have ended while the folder dialog was open.
    if (!sessionAllows(v, Needs::User)) return;
    auto hide = v.ShowLoading(QStringLiteral("Decrypting %1 files...").arg(files.size()));
    const SessionKey session(v.MasterKey);
    ui::runLongInBackground([&v, model, files = std::move(files), folder, hide, session,
                             stop = v.StopToken()] {
        int decrypted = 0;
        for (const ark::FileRecord& file : files) {
            if (stop.stop_requested()) break;
            // One snapshot per file; a failed file only counts.
            const MasterKeyHolder::Snapshot key = session.get();
            // Without a key the batch ends early but still reports: three files done out of five
            // reads 3/5. A requested stop shows no message.
            if (!key) break;
            if (decryptToFolder(v.DB, *key, file, folder, stop)) ++decrypted;
        }
        v.runOnUI([&v, model, hide, stop, decrypted, count = int(files.size())] {
            hide();
            if (stop.stop_requested()) return;
            ui::showInfo(
                &v.Window, QStringLiteral("Batch Complete"),
                QStringLiteral("Successfully decrypted %1/%2 files.").arg(decrypted).arg(count));
            if (model) model->clearTicks();
        });
    });
}

}  // namespace

void decryptTickedFiles(VaultApp& v, FileListModel* model) {
    std::vector<ark::FileRecord> files = model->tickedRecords();
    if (files.empty()) {
        ui::showInfo(&v.Window, QStringLiteral("Selection"), QStringLiteral("No files selected."));
        return;
    }
    v.Files().openFolder(&v.Window, [&v, model = QPointer(model), files = std::move(files)](
                                        std::optional<QString> folder) mutable {
        if (folder) decryptInBackground(v, model, std::move(files), *folder);
    });
}

}  // namespace arkwell
