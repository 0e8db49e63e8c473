#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "arkwell/app/main_window.h"
#include "arkwell/app/session_keys_holder.h"
#include "arkwell/dashboard/import_progress.h"
#include "core/catalogue/database.h"
#include "mount/folder_mount.h"
#include "ui_common/file_picker.h"
#include "ui_common/ui_thread.h"

class QApplication;

namespace arkwell {

// The application record, one per process, handed by reference to every screen.
class VaultApp {
  public:
    // While it lives, a failed audit write shows as a warning over the window.
    VaultApp(QApplication& app, MainWindow& window, ark::DBManager& db,
             std::unique_ptr<ui::FilePicker> filePicker);
    ~VaultApp();
    VaultApp(const VaultApp&) = delete;
    VaultApp& operator=(const VaultApp&) = delete;

    QApplication& App;
    MainWindow& Window;
    ark::DBManager& DB;
    SessionKeysHolder Keys;                // set while a desktop session is unlocked
    std::optional<ark::User> CurrentUser;  // set together with Keys
    // The account's credential as the login saw it; none for the Megakey's built-in
    // administrator, who is no catalogue user.
    std::optional<std::string> LoginCredential;
    // The session's files mounted as a folder (dashboard/vault_mount.h), while they are.
    std::unique_ptr<mount::FolderMount> Mounted;

    ui::FilePicker& Files() { return *filePicker_; }
    // The dialogs for what leaves the vault (decrypted files, exports): they start in the
    // folder chosen last in one of them during this session, else the home folder.
    void PickOutputFolder(QWidget* parent, ui::FilePicker::Done done);
    void PickOutputFile(QWidget* parent, const QString& fileName, const QString& nameFilter,
                        ui::FilePicker::Done done);
    // The batch imports running in the background, which the dashboard shows.
    ImportProgress& Imports() { return *imports_; }
    // Requested when the window closes: long tasks end before their next unit of work.
    [[nodiscard]] std::stop_token StopToken() const { return stop_.get_token(); }

    // Runs fn on the UI thread; background tasks change widgets only through it. fn may be
    // move-only, so a task can hand over a secret without copying it.
    template <class Fn>
    void runOnUI(Fn fn) {
        ui::runOnUI(uiContext(), std::move(fn));
    }
    // Shows a modal progress dialog with msg over the window; the returned function closes it.
    [[nodiscard]] std::function<void()> ShowLoading(const QString& msg);
    // Starts a desktop session (a login or a Megakey recovery); from here on audit rows are
    // chained with its key, the first of them the unlock's own row.
    void BeginSession(ark::VaultKeys::Snapshot keys, ark::User user,
                      std::optional<std::string> credential);
    // Ends the desktop session: unmounts its folder, wipes its keys, forgets the user, ignores
    // drops, and audit rows are no longer chained until the next unlock.
    void ClearMemory();
    // Unmounts the session's folder, if it is mounted, and writes the UNMOUNT row.
    void Unmount();
    // The session's user for audit rows; "anonymous" without a session.
    [[nodiscard]] std::string Actor() const;

  private:
    [[nodiscard]] QObject* uiContext() const;

    std::unique_ptr<ui::FilePicker> filePicker_;
    ui::OutputFolder outputFolder_;
    std::unique_ptr<ImportProgress> imports_;
    std::stop_source stop_;
    ark::AuditWriter::ErrorSink previousAuditSink_;
};

using ui::runInBackground;

}  // namespace arkwell
