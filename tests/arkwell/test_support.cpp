#include "test_support.h"

#include <sqlite3.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include "core/crypto.h"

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
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        qFatal("%s: %s", sql, sqlite3_errmsg(conn));
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            columns << QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
        if (rows) *rows << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
}

QStringList TestVault::auditRows() const {
    QStringList rows;
    execute("SELECT action, details, actor FROM audit_log ORDER BY id", &rows);
    return rows;
}

void TestVault::clearAudit() {
    execute("DELETE FROM audit_log", nullptr);
}

TestUi::TestUi(ark::DBManager& db)
    : picker(new ScriptedFilePicker),
      app(*qApp, window, db, std::unique_ptr<arkwell::FilePicker>(picker)) {
    window.show();
}

TestUi::~TestUi() {
    // Tasks still running hold the window and the database by reference.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

QString TestUi::errorText() const {
    const auto* box = dialog<QMessageBox>(QStringLiteral("errorDialog"));
    return box ? box->text() : QString();
}

QString TestUi::loadingText() const {
    const QDialog* loading = dialog(QStringLiteral("loadingDialog"));
    if (!loading) return {};
    return loading->findChild<QLabel*>(QStringLiteral("loadingMessage"))->text();
}

bool TestUi::closeErrorDialog() {
    auto* box = dialog<QMessageBox>(QStringLiteral("errorDialog"));
    if (!box) return false;
    box->button(QMessageBox::Ok)->click();
    return true;
}

bool TestUi::click(const QString& buttonName) {
    auto* button = visible<QPushButton>(buttonName);
    if (!button) return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}
