#include "arkwell/dashboard/batch_decrypt.h"

#include <QPointer>
#include <utility>
#include <vector>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/desktop_audit.h"
#include "arkwell/dashboard/file_list_model.h"
#include "arkwell/dashboard/vault_files.h"
#include "core/files/batch_names.h"
#include "ui_common/message_dialogs.h"

namespace arkwell {

namespace {

bool decryptOne(ark::DBManager& db, const ark::VaultKeys& keys, const ark::FileRecord& file,
                const QString& folder, ark::BatchFileNames& names, const std::stop_token& stop) {
    auto target = targetInFolder(folder, file);
    if (!target) return false;
    const std::string name = names.nameFor(target->filename().string());
    auto out = ark::ReplacingFile::Create(target->parent_path() / name);
    if (!out || !decryptInto(db, keys, file, std::move(*out), stop)) return false;
    names.written(name);
    return true;
}

// A folder that cannot take the files is reported before any progress is shown.
void decryptInBackground(VaultApp& v, QPointer<FileListModel> model,
                         std::vector<ark::FileRecord> files, const QString& folder) {
    if (!sessionAllows(v, Needs::User)) return;
    if (ark::Status usable = folderTakesFiles(folder); !usable) {
        ui::showError(&v.Window, QString::fromStdString(usable.error().message));
        return;
    }
    auto hide = v.ShowLoading(QStringLiteral("Decrypting %1 files...").arg(files.size()));
    const SessionKey session(v.Keys);
    ui::runLongInBackground([&v, model, files = std::move(files), folder, hide, session,
                             actor = v.Actor(), stop = v.StopToken()] {
        int decrypted = 0;
        int tried = 0;
        ark::BatchFileNames names;
        for (const ark::FileRecord& file : files) {
            if (stop.stop_requested()) break;
            // One snapshot per file; a failed file only counts.
            const SessionKeysHolder::Snapshot key = session.get();
            if (!key) break;
            ++tried;
            if (decryptOne(v.DB, *v.DB.CurrentKeys(key), file, folder, names, stop)) ++decrypted;
        }
        std::string details = fileListDetails(files) + ": " + std::to_string(decrypted) +
                              " decrypted, " + std::to_string(tried - decrypted) + " failed";
        if (tried < int(files.size()))
            details += ", " + std::to_string(int(files.size()) - tried) + " not started";
        v.DB.LogAction("DECRYPT_BATCH", details, actor);
        v.runOnUI([&v, model, hide, stop, session, decrypted, count = int(files.size())] {
            hide();
            // Whoever stands at the window after a logout or a lock learns nothing of it.
            if (stop.stop_requested() || !session.lasts()) return;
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
    v.PickOutputFolder(&v.Window, [&v, model = QPointer(model), files = std::move(files)](
                                      std::optional<QString> folder) mutable {
        if (folder) decryptInBackground(v, model, std::move(files), *folder);
    });
}

}  // namespace arkwell
