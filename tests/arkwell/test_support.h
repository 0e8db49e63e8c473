#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "arkwell/main_window.h"
#include "arkwell/vault_app.h"
#include "core/database.h"
#include "scripted_file_picker.h"
#include "window_probe.h"

// Long enough for a few Argon2id derivations on a busy machine.
inline constexpr int kTaskTimeoutMs = 60000;

// Writes bytes to a new file; a test cannot go on without it.
void writeFile(const QString& path, const QByteArray& bytes);
[[nodiscard]] QByteArray randomBytes(std::size_t size);
// Whether the ASCII bytes of text lie anywhere in this process's writable memory, freed blocks
// included. It makes no byte copy of text itself, so it can look for leftovers of a secret.
[[nodiscard]] bool memoryHoldsAscii(QStringView text);

// A real vault database in a temporary folder.
class TestVault {
  public:
    TestVault();

    [[nodiscard]] ark::DBManager& db() { return *db_; }
    // A path inside the temporary folder, beside (not inside) secure_storage.
    [[nodiscard]] QString path(const QString& name) const { return dir_.filePath(name); }

    // Rows of audit_log in insertion order, each "action|details|actor".
    [[nodiscard]] QStringList auditRows() const;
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

    arkwell::MainWindow window;
    ScriptedFilePicker* picker;  // owned by app
    arkwell::VaultApp app;

  private:
    [[nodiscard]] bool closeMessage(const QString& name);
};
