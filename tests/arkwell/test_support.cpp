/*
 * Gives the other tests a throwaway vault in a temporary folder, a window with a scripted file
 * picker, and a session that joins the two with a set of keys. The vault goes through the real
 * database class to store and list entries, and opens a separate SQLite connection to look at rows
 * or delete them. Preparation that fails ends the program through qFatal, while a missing loading
 * dialog, button or status label is reported to the test as false or empty. The window must be
 * destroyed before the vault, because tasks started from it still use the database.
 */
#include "test_support.h"

#include <sqlite3.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <limits>

#include "arkwell/dashboard/dashboard.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "ui_common/ui_thread.h"

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

QByteArray randomBytes(std::size_t size) {
    const ark::Bytes bytes = ark::GenerateRandomBytes(size);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// An empty result stands for an unreadable file as well as an empty one; a caller that cares must
// check that the file exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TestVault::TestVault() {
    if (!dir_.isValid()) qFatal("no temporary folder");
    auto db = ark::InitDB(dir_.path().toStdString());
    if (!db) qFatal("InitDB failed: %s", db.error().message.c_str());
    db_ = std::move(*db);
}

void TestVault::execute(const char* sql, QStringList* rows) const {
    const std::string file = (db_->StorageDir() / ark::kDatabaseFileName).string();
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(file.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        qFatal("cannot open %s", file.c_str());
    }
    // The vault's own access to this file may hold a lock; wait up to five seconds for it.
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        qFatal("%s: %s", sql, sqlite3_errmsg(conn));
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            // An SQL NULL arrives as a null pointer and becomes an empty string, so a row keeps
            // its number of columns.
            columns << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
        if (rows) *rows << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
}

std::int64_t TestVault::storeFile(const ark::VaultKeys& keys, const std::string& name,
                                  const QByteArray& content, std::int64_t level) {
    const QString source = path(QStringLiteral("store-source.tmp"));
    writeFile(source, content);
    auto fileKeys = db_->KeysForNewFile(keys);
    if (!fileKeys) qFatal("KeysForNewFile: %s", fileKeys.error().message.c_str());
    auto sealed =
        ark::EncryptFileStream(fileKeys->containerKey, source.toStdString(), db_->StorageDir());
    // Removed before the result is looked at, so the clear copy goes even if encryption failed.
    QFile::remove(source);
    if (!sealed) qFatal("EncryptFileStream: %s", sealed.error().message.c_str());
    auto added = db_->AddFileRecord(name, sealed->path.filename().string(), sealed->clearSize,
                                    level, *fileKeys);
    if (!added) qFatal("AddFileRecord: %s", added.error().message.c_str());
    auto files = db_->GetFiles(level, keys);
    if (!files || files->empty()) qFatal("the new entry is not listed");
    // Relies on GetFiles listing the newest entry first; catalogue() reverses the same list to
    // give the order of storing.
    return files->front().ID;
}

QStringList TestVault::catalogue(const ark::VaultKeys& keys) {
    auto files = db_->GetFiles(std::numeric_limits<std::int64_t>::max(), keys);
    if (!files) qFatal("GetFiles: %s", files.error().message.c_str());
    QStringList rows;
    for (auto it = files->rbegin(); it != files->rend(); ++it) {
        rows << QStringLiteral("%1|%2|%3")
                    .arg(QString::fromStdString(it->OriginalName))
                    .arg(it->MinAccessLevel)
                    .arg(it->FileSize);
    }
    return rows;
}

void TestVault::cutContainer(std::int64_t id, qint64 size) {
    auto stored = db_->FindFile(id);
    if (!stored || !stored->has_value()) qFatal("no entry %lld", static_cast<long long>(id));
    const QString path =
        QString::fromStdString((db_->StorageDir() / (*stored)->StoredName).string());
    QFile file(path);
    // Resizing needs write permission, which the stored file may lack. A size above the present
    // one would lengthen the file.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!file.resize(size)) qFatal("cannot cut %s", qPrintable(path));
}

QStringList TestVault::storedFiles() const {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(db_->StorageDir())) {
        const std::string name = entry.path().filename().string();
        // The prefix test also leaves out the files SQLite keeps beside the database, whose names
        // add -wal, -shm or -journal to its own.
        if (!name.starts_with(ark::kDatabaseFileName)) names << QString::fromStdString(name);
    }
    names.sort();
    return names;
}

QStringList TestVault::auditRows() const {
    QStringList rows;
    // Entries may still be queued; the separate connection in execute() sees them only once they
    // are written.
    if (auto written = db_->Audit().flush(); !written)
        qFatal("audit: %s", written.error().message.c_str());
    execute("SELECT action, details, actor FROM audit_log ORDER BY id", &rows);
    return rows;
}

// Counts log rows without a partner in audit_chain. auditRows() is called just for its flush, so
// that waiting entries count too.
int TestVault::unchainedAuditRows() const {
    (void)auditRows();
    QStringList rows;
    execute("SELECT COUNT(*) FROM audit_log WHERE id NOT IN (SELECT audit_id FROM audit_chain)",
            &rows);
    return rows.value(0).toInt();
}

void TestVault::clearAudit() {
    (void)db_->Audit().flush();
    // The flush above comes first, or queued entries could be written into the emptied log.
    execute("DELETE FROM audit_log", nullptr);
    execute("DELETE FROM audit_chain", nullptr);
    // The ids start again at 1, so that a cleared log is a whole chain and not a cut one.
    execute("DELETE FROM sqlite_sequence WHERE name = 'audit_log'", nullptr);
}

// The app owns the picker; the raw pointer is kept for scripting answers and is good only while
// the app keeps it.
TestUi::TestUi(ark::DBManager& db)
    : WindowProbe(window),
      picker(new ScriptedFilePicker),
      app(*qApp, window, db, std::unique_ptr<ui::FilePicker>(picker)) {
    window.show();
}

TestUi::~TestUi() {
    // Tasks still running hold the window and the database by reference.
    ui::waitForBackgroundWork();
    // Handles what the finished tasks posted to this thread while the window is still there.
    QCoreApplication::processEvents();
}

QString TestUi::loadingText() const {
    const QDialog* loading = dialog(QStringLiteral("loadingDialog"));
    if (!loading) return {};
    return loading->findChild<QLabel*>(QStringLiteral("loadingMessage"))->text();
}

bool TestUi::clickIn(const QString& dialogName, const QString& buttonName) {
    QDialog* box = dialog(dialogName);
    auto* button = box ? box->findChild<QPushButton*>(buttonName) : nullptr;
    if (!button || !button->isVisible()) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

void TestUi::logIn(ark::VaultKeys::Snapshot keys, const ark::User& user) {
    // No password is checked and no account looked up: keys and user are simply put in place
    // before the dashboard is built.
    app.Keys.set(std::move(keys));
    app.CurrentUser = user;
    arkwell::ShowDashboard(app);
}

void VaultSession::open() {
    vault = std::make_unique<TestVault>();
    // No setup is run: the vault has neither an account nor a Megakey, and this random key serves
    // in their place.
    keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
    ui = std::make_unique<TestUi>(vault->db());
}

void VaultSession::close() {
    ui.reset();
    vault.reset();
}

void VaultSession::logIn(const std::string& name, const std::string& role, std::int64_t level) {
    ui->logIn(keys, ark::User{name, role, level});
}

QAbstractItemView* VaultSession::fileList() const {
    return ui->screenChild<QAbstractItemView>(QStringLiteral("fileList"));
}

QAction* VaultSession::action(const QString& name) const {
    return ui->screenChild<QAction>(name);
}

QString VaultSession::status() const {
    const auto* label = ui->screenChild<QLabel>(QStringLiteral("statusLabel"));
    return label ? label->text() : QString();
}

QString VaultSession::makeFile(const QString& relative, const QByteArray& content) const {
    const QString path = vault->path(QStringLiteral("drop/") + relative);
    // For "a/b.txt" this makes drop/a; the write below creates the file but not its folders.
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, content);
    return path;
}

void VaultSession::drop(const QStringList& paths) const {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    // A drop follows a drag enter, as in real use. sendEvent returns after the event is handled,
    // so the local mime data lasts long enough.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&ui->window, &enter);
    QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&ui->window, &event);
}
