#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "arkwell/app/main_window.h"
#include "arkwell/app/vault_app.h"
#include "core/catalogue/database.h"
#include "memory_scan.h"
#include "scripted_file_picker.h"
#include "window_probe.h"

// Long enough for a few Argon2id derivations on a busy machine.
inline constexpr int kTaskTimeoutMs = 60000;

// Writes bytes to a new file; a test cannot go on without it.
void writeFile(const QString& path, const QByteArray& bytes);
[[nodiscard]] QByteArray randomBytes(std::size_t size);
[[nodiscard]] QByteArray readFile(const QString& path);
// Every name in folder, hidden ones included, sorted.
[[nodiscard]] QStringList filesIn(const QString& folder);
// A real vault database in a temporary folder.
class TestVault {
  public:
    TestVault();

    [[nodiscard]] ark::DBManager& db() { return *db_; }
    // A path inside the temporary folder, beside (not inside) secure_storage.
    [[nodiscard]] QString path(const QString& name) const { return dir_.filePath(name); }

    // Seals content into a new container under keys and adds its catalogue entry, as an import
    // does; returns the entry's ID.
    std::int64_t storeFile(const ark::VaultKeys& keys, const std::string& name,
                           const QByteArray& content, std::int64_t level);
    // The catalogue as stored, oldest first: "name|level|size" (names opened with keys).
    [[nodiscard]] QStringList catalogue(const ark::VaultKeys& keys);
    // Cuts the container of that entry to its first size bytes (for instance at a chunk boundary).
    void cutContainer(std::int64_t id, qint64 size);
    // Names of the files in secure_storage other than the database.
    [[nodiscard]] QStringList storedFiles() const;

    // Rows of audit_log in insertion order, each "action|details|actor".
    [[nodiscard]] QStringList auditRows() const;
    // How many audit rows have no chain tag yet (flushes first).
    [[nodiscard]] int unchainedAuditRows() const;
    // Empties audit_log and audit_chain and sets the id counter back, as in a new vault.
    void clearAudit();
    // Runs one SQL statement on a connection of its own, e.g. to plant a trigger.
    void run(const char* sql) const { execute(sql, nullptr); }

  private:
    void execute(const char* sql, QStringList* rows) const;

    QTemporaryDir dir_;
    std::unique_ptr<ark::DBManager> db_;
};

// The main window and a VaultApp over a vault, with a scripted file picker.
class TestUi : public WindowProbe {
  public:
    explicit TestUi(ark::DBManager& db);
    ~TestUi();

    // The message of the visible progress dialog, or a null string.
    [[nodiscard]] QString loadingText() const;
    // Presses a button of the visible dialog with that objectName.
    [[nodiscard]] bool clickIn(const QString& dialogName, const QString& buttonName);

    // A session as a login leaves it (without the Argon2id), then the dashboard.
    void logIn(ark::VaultKeys::Snapshot keys, const ark::User& user);

    arkwell::MainWindow window;
    ScriptedFilePicker* picker;  // owned by app
    arkwell::VaultApp app;
};

class QAbstractItemView;
class QAction;

// Per test case: a fresh vault, its keys and a window over it. No Argon2id is needed: any 32
// random bytes serve as the master key of a vault without accounts.
struct VaultSession {
    std::unique_ptr<TestVault> vault;
    ark::VaultKeys::Snapshot keys;
    std::unique_ptr<TestUi> ui;

    void open();   // from init()
    void close();  // from cleanup(): waits for tasks still running
    void logIn(const std::string& name, const std::string& role, std::int64_t level);

    // Pieces of the dashboard on screen, or null.
    [[nodiscard]] QAbstractItemView* fileList() const;
    [[nodiscard]] QAction* action(const QString& name) const;
    [[nodiscard]] QString status() const;
    // A file under the vault's "drop/" folder, its folders made; returns its path.
    QString makeFile(const QString& relative, const QByteArray& content) const;
    // Drags paths onto the window and drops them there, as a file manager would.
    void drop(const QStringList& paths) const;
    // The catalogue, oldest first, as TestVault::catalogue gives it.
    [[nodiscard]] QStringList catalogue() const { return vault->catalogue(*keys); }
};
