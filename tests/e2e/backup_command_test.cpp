/*
 * Runs the server programs' --backup, --restore and --verify commands as separate processes
 * against a live vault and checks what they leave on disk. Test files are uploaded through the
 * tunnel with contents derived from their size, so a generation is checked by decrypting the
 * containers its catalogue lists and rebuilding the expected bytes from the listed sizes. A fresh
 * vault is served before each test and dropped after it, with generations written to a separate
 * folder beside it. The tests cover backups under concurrent uploads and deletes, restoring,
 * verifying in place, tampering, and backups killed part way, after which the vault must be
 * unchanged and the next run must succeed.
 */
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "arkwell_processes.h"
#include "core/backup/generations.h"
#include "core/backup/last_backup.h"
#include "core/backup/manifest.h"
#include "core/container/container.h"
#include "qtest_suite.h"
#include "tunnel_upload.h"

namespace {

namespace fs = std::filesystem;

// Each upload's size tells its content.
std::string contentOfSize(std::size_t size) {
    std::string text;
    // Whole numbers are appended until the text is long enough, then the excess is cut off. For
    // size 5 the numbers start at 5 * 31 = 155, giving "155,156,", which is cut to "155,1".
    for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(size * 31 + i) + ",";
    text.resize(size);
    return text;
}

// The catalogue rows of a generation's snapshot or of a vault: stored name to size.
std::map<std::string, std::size_t> listedIn(const fs::path& generation) {
    // Stays empty when the database cannot be opened or queried, so a caller that needs rows has
    // to check for that itself.
    std::map<std::string, std::size_t> rows;
    const fs::path database = generation / "secure_storage" / "vault_metadata.db";
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(database.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A vault's own server may be committing audit rows at that moment.
        sqlite3_busy_timeout(conn, 5000);
        // Remains null if the statement cannot be prepared. The loop is then skipped, and
        // finalizing a null statement does nothing.
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(conn, "SELECT stored_name, file_size FROM files", -1, &select, nullptr);
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
            // The text SQLite returns is valid only until the next step, so the key is copied into
            // a string here.
            rows.emplace(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                         static_cast<std::size_t>(sqlite3_column_int64(select, 1)));
        }
        sqlite3_finalize(select);
    }
    // SQLite normally hands out a connection even when opening fails, so it is closed outside the
    // branch.
    sqlite3_close(conn);
    return rows;
}

// Changes a generation as someone with access to the backup folder might.
void tamper(const fs::path& generation, const QString& change, const std::string& container) {
    const fs::path file = generation / container;
    if (change == "flip") {
        // A copy of its own first, so that the vault's container and other links stay whole.
        fs::copy_file(file, generation / "copy");
        // The rename puts the copy under the container's name as a new file. Writing to the old
        // one in place would change the bytes under every hard link to it.
        fs::rename(generation / "copy", file);
        // The copy takes over the container's permissions, which may not let the owner write.
        fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        // Flips the lowest bit of the byte at offset 20, so the size stays the same and only the
        // content gives the change away. Reading moves the position on to 21, hence the second
        // seek. A file stream also needs a seek between a read and a write.
        stream.seekg(20);
        const char byte = static_cast<char>(stream.get() ^ 0x01);
        stream.seekp(20);
        stream.put(byte);
    } else if (change == "remove") {
        fs::remove(file);
    } else if (change == "add") {
        // The name has to match the one in the "added file" row of the tampering test.
        std::ofstream(generation / "secure_storage" / "enc_added.dat") << "added";
    } else {
        // Any other value lands here, such as "catalogue". The database remains readable with the
        // same stored names, but its bytes no longer match the manifest.
        sqlite3* conn = nullptr;
        const fs::path database = generation / "secure_storage" / "vault_metadata.db";
        if (sqlite3_open_v2(database.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(conn, "UPDATE files SET file_size = file_size + 1", nullptr, nullptr,
                         nullptr) != SQLITE_OK) {
            qFatal("cannot change %s", database.c_str());
        }
        sqlite3_close(conn);
    }
}

// What differs between two vault states, for a failure message.
QString describeChange(const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after) {
    // For example, {a: 1, b: 2} before and {b: 3, c: 4} after give "gone: a, changed: b, new: c".
    // Equal maps give an empty text.
    QStringList changes;
    for (const auto& [name, value] : before) {
        const auto now = after.find(name);
        if (now == after.end()) changes << QString::fromStdString("gone: " + name);
        if (now != after.end() && now->second != value) {
            changes << QString::fromStdString("changed: " + name);
        }
    }
    for (const auto& [name, value] : after) {
        if (!before.contains(name)) changes << QString::fromStdString("new: " + name);
    }
    return changes.join(", ");
}

// The storage folder's files but the catalogue's own, FIFOs too.
QStringList containersIn(const QString& storage) {
    // QDir::Files alone lists regular files only; QDir::System adds the FIFO that one test places
    // here.
    QStringList names = QDir(storage).entryList(QDir::Files | QDir::System, QDir::Name);
    // The prefix also covers SQLite's companion files, such as vault_metadata.db-wal, which come
    // and go while the server runs.
    names.removeIf([](const QString& name) { return name.startsWith("vault_metadata.db"); });
    return names;
}

}  // namespace

// Qt Test runs the private slots that return void and take no arguments, calling init and cleanup
// around each data row. Helpers that return a value may therefore stand among the slots without
// being run as tests.
class BackupCommandTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir;
    // Declared after dir, so that it is also destroyed first if the object goes away without
    // cleanup.
    std::optional<e2e::ServedVault> served;
    fs::path dest;

    // Stores one file of the given size over a tunnel connection of its own. True only if the
    // upload was accepted at the start, for each chunk and at the end.
    [[nodiscard]] bool upload(std::size_t size) {
        e2e::Upload client(served->tunnelPort, served->tunnelKey);
        const std::string content = contentOfSize(size);
        if (!client.begin("file-" + std::to_string(size), static_cast<std::int64_t>(size))) {
            return false;
        }
        // The last piece may be shorter than a chunk, because substr stops at the end of the text.
        for (std::size_t at = 0; at < size; at += ark::kChunkSize) {
            if (!client.sendChunk(content.substr(at, ark::kChunkSize))) return false;
        }
        return client.end() == "ok";
    }

    // Takes the last row GetFiles returns, read straight from the database, but has the server do
    // the deleting over the tunnel. False when there is no file to delete.
    [[nodiscard]] bool deleteNewest() {
        auto files = served->vault.db->GetFiles(10, *served->vault.keys);
        if (!files || files->empty()) return false;
        e2e::Upload client(served->tunnelPort, served->tunnelKey);
        // The login has to come first on the same connection; the delete request is sent only if
        // it was answered "ok".
        return client.exchange(ark::loginRequest("admin", "admin-pass")) == "ok" &&
               client.exchange(ark::deleteFileRequest(files->back().ID)) == "ok";
    }

    // Every container the generation lists opens to what was uploaded.
    void verifyGeneration(const fs::path& generation) {
        // Two separate outcomes: the check itself may fail, or it may succeed and return a list of
        // problems. Only success with an empty list passes.
        auto problems = ark::CheckManifest(generation);
        QVERIFY2(problems, problems ? "" : problems.error().message.c_str());
        QVERIFY2(problems->empty(), problems->empty() ? "" : problems->front().c_str());
        const auto listed = listedIn(generation);
        // Without this, an unreadable or empty catalogue would let the loop below pass having
        // checked nothing.
        QVERIFY(!listed.empty());
        for (const auto& [storedName, size] : listed) {
            std::string clear;
            // Decrypts with the vault's master key and gathers the clear chunks, so that the whole
            // content can be compared at the end.
            auto opened = ark::DecryptFileStream(*served->vault.keys->masterKey(),
                                                 generation / "secure_storage" / storedName,
                                                 [&](std::span<const std::uint8_t> chunk) {
                                                     clear.append(chunk.begin(), chunk.end());
                                                     return ark::Status{};
                                                 });
            QVERIFY2(opened, storedName.c_str());
            // The size in the catalogue row is enough to rebuild the uploaded bytes, so this ties
            // row and container together: a container stored under another file's row fails here.
            QVERIFY2(clear == contentOfSize(size), storedName.c_str());
        }
    }

  private slots:
    void init() {
        dir.emplace();
        served = e2e::serveVault(dir->path());
        // If this fails, Qt Test skips the test function, so the tests can use served without
        // checking it again.
        QVERIFY(served);
        // Only the path is set. The folder is not created here, so a test's first backup starts
        // without it.
        dest = fs::path(dir->path().toStdString()) / "backups";
    }
    void cleanup() {
        // The vault was set up under dir, so it is let go before that folder is deleted.
        served.reset();
        dir.reset();
    }

    void backupsTakenWhileTheServerUploadsAndDeletesVerifyAndDecrypt_data() {
        QTest::addColumn<const e2e::ServerProgram*>("program");
        // One row per server program. The row chooses which binary runs the command under test;
        // the vault is served the same way in each.
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            QTest::newRow(qPrintable(program->name)) << program;
        }
    }

    void backupsTakenWhileTheServerUploadsAndDeletesVerifyAndDecrypt() {
        QFETCH(const e2e::ServerProgram*, program);
        for (const std::size_t size : {100u, 70000u, 200000u, 5u}) QVERIFY(upload(size));
        QVERIFY(deleteNewest());

        std::vector<fs::path> generations;
        // Two runs with "--keep 2" must leave both generations in place. The upload sizes differ
        // by one between the runs (3000 and 3001, 140000 and 140001), so the contents differ too.
        for (int run = 0; run < 2; ++run) {
            e2e::Program backup(served->vault.dir, e2e::Display::None, program->binary);
            backup.start({"--backup", QString::fromStdString(dest.string()), "--keep", "2"});
            // The server goes on taking uploads and deletes while the backup runs.
            QVERIFY(upload(3000u + static_cast<std::size_t>(run)));
            QVERIFY(deleteNewest());
            QVERIFY(upload(140000u + static_cast<std::size_t>(run)));
            QVERIFY2(backup.finish(), qPrintable(backup.process.readAllStandardError()));
            QCOMPARE(backup.process.exitCode(), 0);
            QVERIFY(backup.process.readAllStandardError().isEmpty());
            // The first line a backup prints is the path of the generation it wrote.
            generations.emplace_back(backup.out.section('\n', 0, 0).toStdString());
        }
        // Checked only after both runs, so damage the second backup did to the first generation
        // would show as well.
        for (const fs::path& generation : generations) verifyGeneration(generation);
        auto complete = ark::CompleteGenerations(dest);
        QVERIFY(complete);
        // The comparison depends on order: complete generations must be listed in the order they
        // were made.
        QCOMPARE(*complete, generations);
        // The vault notes when its last backup began, for the desktop's dashboard.
        auto noted = ark::LastBackupTime(served->vault.db->StorageDir() / ark::kDatabaseFileName);
        // The outer check is that the note could be read, the inner one that it holds a time at
        // all.
        QVERIFY(noted && noted->has_value());
        // A prefix is enough, so a folder name may carry more after the part derived from the
        // time.
        QVERIFY2(generations.back().filename().string().starts_with(ark::GenerationName(**noted)),
                 generations.back().c_str());
        // The tunnel still answers the next exchange.
        QVERIFY(upload(42u));
    }

    void aRestoredGenerationVerifiesWithTheMegakey_data() {
        backupsTakenWhileTheServerUploadsAndDeletesVerifyAndDecrypt_data();
    }

    void aRestoredGenerationVerifiesWithTheMegakey() {
        QFETCH(const e2e::ServerProgram*, program);
        for (const std::size_t size : {100u, 200000u}) QVERIFY(upload(size));
        e2e::Program backup(served->vault.dir, e2e::Display::None, program->binary);
        QVERIFY(backup.run({"--backup", QString::fromStdString(dest.string())}));
        QVERIFY2(backup.process.exitCode() == 0, backup.process.readAllStandardError().constData());
        const QString generation =
            QString::fromUtf8(backup.process.readAllStandardOutput()).section('\n', 0, 0);
        // This folder must not exist yet; the restore is expected to create it.
        const QString restored = dir->filePath(QStringLiteral("restored"));

        e2e::Program restore(dir->path(), e2e::Display::None, program->binary);
        QVERIFY(restore.run({"--restore", generation, "--into", restored}));
        QVERIFY2(restore.process.exitCode() == 0,
                 restore.process.readAllStandardError().constData());
        const QString told = QString::fromUtf8(restore.process.readAllStandardOutput());
        // The printed hint has to name the restored folder, which is where the verification below
        // is run.
        QVERIFY2(told.contains("cd " + restored + " && arkwell"), qPrintable(told));

        e2e::Program verify(restored, e2e::Display::None, program->binary);
        // The Megakey file is the one of the served vault, so this shows that the restored copy
        // still belongs to the same key.
        QVERIFY(verify.run({"--verify", "--megakey", served->vault.megakeyPath}));
        QVERIFY2(verify.process.exitCode() == 0,
                 verify.process.readAllStandardOutput().constData());
    }

    // Makes one generation with arkwell-server and returns its path, or an empty path if the
    // command fails. Callers check for that before using it.
    [[nodiscard]] fs::path takeBackup() {
        e2e::Program backup(served->vault.dir, e2e::Display::None, e2e::kArkwellServer.binary);
        if (!backup.run({"--backup", QString::fromStdString(dest.string())}) ||
            backup.process.exitCode() != 0) {
            return {};
        }
        return QString::fromUtf8(backup.process.readAllStandardOutput())
            .section('\n', 0, 0)
            .toStdString();
    }

    void aWholeGenerationVerifiesInPlaceAndStaysWhole_data() {
        QTest::addColumn<const e2e::ServerProgram*>("program");
        QTest::addColumn<bool>("megakey");
        QTest::addColumn<bool>("json");
        // Four rows per program: with and without the Megakey, each as text and as JSON.
        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            for (const bool megakey : {false, true}) {
                for (const bool json : {false, true}) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                                 .arg(program->name)
                                                 .arg(megakey ? "Megakey" : "manifest only")
                                                 .arg(json ? "json" : "text")))
                        << program << megakey << json;
                }
            }
        }
    }

    void aWholeGenerationVerifiesInPlaceAndStaysWhole() {
        QFETCH(const e2e::ServerProgram*, program);
        QFETCH(bool, megakey);
        QFETCH(bool, json);
        for (const std::size_t size : {100u, 200000u}) QVERIFY(upload(size));
        const fs::path generation = takeBackup();
        QVERIFY(!generation.empty());
        QStringList args{"--verify"};
        if (megakey) args << "--megakey" << served->vault.megakeyPath;
        if (json) args << "--json";

        // Verification runs on the generation's own folder, without restoring it first.
        e2e::Program verify(QString::fromStdString(generation.string()), e2e::Display::None,
                            program->binary);
        QVERIFY(verify.run(args));
        const QString out = QString::fromUtf8(verify.process.readAllStandardOutput());
        QVERIFY2(verify.process.exitCode() == 0, qPrintable(out));
        QVERIFY(verify.process.readAllStandardError().isEmpty());
        if (json) {
            QJsonParseError error;
            const QJsonObject report = QJsonDocument::fromJson(out.toUtf8(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            // Checked before the list of problems, because a missing "manifest" object would also
            // read as an empty list, but never as intact.
            QCOMPARE(report["manifest"].toObject()["intact"].toBool(), true);
            QVERIFY(report["manifest"].toObject()["problems"].toArray().isEmpty());
            // Containers are counted only when the Megakey is given. The expected 2 are the two
            // files uploaded above.
            QCOMPARE(report.contains("files_checked"), megakey);
            if (megakey) QCOMPARE(report["files_checked"].toInt(), 2);
        } else {
            QStringList expected{"Manifest: intact."};
            if (megakey) expected << "No problems found in 2 files.";
            // Compares only the leading lines, one without the Megakey and two with it, so further
            // output after them is allowed.
            QCOMPARE(out.split('\n', Qt::SkipEmptyParts).mid(0, expected.size()), expected);
        }
        // The check only reads: the generation is still as its manifest says, nothing added.
        auto problems = ark::CheckManifest(generation);
        QVERIFY(problems);
        QVERIFY2(problems->empty(), problems->empty() ? "" : problems->front().c_str());
    }

    void aTamperedGenerationIsFoundByVerifyAndNotRestored_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("found");  // CONTAINER stands for the container's path
        QTest::newRow("flipped byte") << "flip"
                                      << "changed: CONTAINER";
        QTest::newRow("removed container") << "remove"
                                           << "missing: CONTAINER";
        QTest::newRow("added file") << "add"
                                    << "not in the manifest: secure_storage/enc_added.dat";
        QTest::newRow("changed catalogue") << "catalogue"
                                           << "changed: secure_storage/vault_metadata.db";
    }

    void aTamperedGenerationIsFoundByVerifyAndNotRestored() {
        QFETCH(QString, change);
        QFETCH(QString, found);
        QVERIFY(upload(100u));
        const fs::path generation = takeBackup();
        QVERIFY(!generation.empty());
        const auto listed = listedIn(generation);
        // Exactly one container, so the first row names the file to tamper with and a single
        // problem is expected.
        QCOMPARE(listed.size(), std::size_t{1});
        const std::string container = "secure_storage/" + listed.begin()->first;
        // "missing: CONTAINER" becomes "missing: secure_storage/" plus the stored name. The rows
        // without the placeholder stay as they are.
        found.replace("CONTAINER", QString::fromStdString(container));
        tamper(generation, change, container);

        for (const e2e::ServerProgram* program : e2e::kServerPrograms) {
            for (const bool megakey : {false, true}) {
                e2e::Program verify(QString::fromStdString(generation.string()), e2e::Display::None,
                                    program->binary);
                QStringList args{"--verify"};
                if (megakey) args << "--megakey" << served->vault.megakeyPath;
                QVERIFY(verify.run(args));
                QCOMPARE(verify.process.exitCode(), 1);
                const QString out = QString::fromUtf8(verify.process.readAllStandardOutput());
                // The whole output is compared, so the change must be reported once and nothing
                // else. The text is the same with the Megakey, where no line about checked files
                // may follow.
                QCOMPARE(out, found +
                                  "\nManifest: 1 problem, the generation is not as it was "
                                  "written.\n");
            }
        }

        const QString restored = dir->filePath(QStringLiteral("restored"));
        e2e::Program restore(dir->path(), e2e::Display::None, e2e::kArkwellServer.binary);
        QVERIFY(restore.run(
            {"--restore", QString::fromStdString(generation.string()), "--into", restored}));
        QCOMPARE(restore.process.exitCode(), 1);
        const QString reason = QString::fromUtf8(restore.process.readAllStandardError());
        QVERIFY2(reason.startsWith("arkwell-server: restore failed: ") && reason.contains(found),
                 qPrintable(reason));
        // A refused restore must not leave a partly filled folder behind.
        QVERIFY(!QFile::exists(restored));
    }

    // What a backup must leave alone in the vault: every container's bytes and the catalogue's
    // file rows (the server may go on adding audit rows).
    [[nodiscard]] std::map<std::string, std::string> vaultState() const {
        // Maps container names to their SHA-256 and "row " plus the stored name to the listed
        // size. The prefix keeps the two kinds of key apart in one map.
        std::map<std::string, std::string> state;
        const fs::path vault = served->vault.dir.toStdString();
        for (const QString& name : containersIn(served->vault.dir + "/secure_storage")) {
            auto digest = ark::DigestFile(vault / "secure_storage" / name.toStdString());
            // A file that cannot be read gets a fixed text in place of its digest, so one that
            // becomes unreadable counts as changed.
            state.emplace(name.toStdString(), digest ? digest->sha256 : "unreadable");
        }
        for (const auto& [storedName, size] : listedIn(vault)) {
            state.emplace("row " + storedName, std::to_string(size));
        }
        return state;
    }

    // Lists all folders, finished or not, whereas CompleteGenerations leaves out the unfinished
    // ones. Comparing the two shows whether remains were left.
    [[nodiscard]] QStringList foldersOfDest() const {
        return QDir(QString::fromStdString(dest.string()))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    void aBackupKilledAtEachMomentLeavesTheKeptGenerationsWhole_data() {
        // Each value is handed to the backup through ARK_BACKUP_KILL_AT and selects the point at
        // which it dies.
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("newOneComplete");  // killed after its manifest: while pruning
        QTest::newRow("snapshot taken") << "snapshot" << false;
        QTest::newRow("first container copied") << "container" << false;
        QTest::newRow("digests taken") << "digests" << false;
        QTest::newRow("manifest written, not renamed") << "manifest-written" << false;
        QTest::newRow("pruning the oldest") << "pruning" << true;
    }

    void aBackupKilledAtEachMomentLeavesTheKeptGenerationsWhole() {
        QFETCH(QString, moment);
        QFETCH(bool, newOneComplete);
        for (const std::size_t size : {100u, 70000u}) QVERIFY(upload(size));
        const fs::path first = takeBackup();
        QVERIFY(!first.empty());
        QVERIFY(upload(150000u));
        // Taken after the last upload, so any difference found later arose during the killed
        // backup.
        const auto before = vaultState();

        e2e::Program killed(served->vault.dir, e2e::Display::None, e2e::kArkwellServer.binary);
        QProcessEnvironment env = killed.process.processEnvironment();
        // Added to the process's existing environment, since setting a new one replaces the old as
        // a whole.
        env.insert(QStringLiteral("ARK_BACKUP_KILL_AT"), moment);
        killed.process.setProcessEnvironment(env);
        QVERIFY(killed.run({"--backup", QString::fromStdString(dest.string()), "--keep", "1"}));
        // Proves that the kill point was reached. A backup that ignored the variable would exit
        // normally and fail here.
        QCOMPARE(killed.process.exitStatus(), QProcess::CrashExit);

        const auto after = vaultState();
        QVERIFY2(after == before, qPrintable(describeChange(before, after)));
        // Two folders at any of the moments: the first generation and the killed run's own. A kill
        // while pruning still leaves something of the first.
        QCOMPARE(foldersOfDest().size(), 2);  // the kill left remains
        auto complete = ark::CompleteGenerations(dest);
        QVERIFY(complete);
        QCOMPARE(complete->size(), std::size_t{1});
        // Before the manifest is in place, the one complete generation must be the first. Once
        // pruning has begun it must be the new one, as the first no longer counts as complete.
        QCOMPARE(complete->front() == first, !newOneComplete);
        verifyGeneration(complete->front());
        if (moment == "manifest-written") {
            // The killed run's folder is taken to be the last by name, which relies on generation
            // names sorting by time.
            QVERIFY(fs::exists(dest / foldersOfDest().last().toStdString() / "MANIFEST.tmp"));
        }

        e2e::Program next(served->vault.dir, e2e::Display::None, e2e::kArkwellServer.binary);
        QVERIFY(next.run({"--backup", QString::fromStdString(dest.string()), "--keep", "1"}));
        QVERIFY2(next.process.exitCode() == 0, next.process.readAllStandardError().constData());
        complete = ark::CompleteGenerations(dest);
        QVERIFY(complete);
        QCOMPARE(complete->size(), std::size_t{1});
        // The only folder left is the complete generation, so the next run has also cleared away
        // the remains of the killed one.
        QCOMPARE(foldersOfDest(),
                 QStringList{QString::fromStdString(complete->front().filename().string())});
        verifyGeneration(complete->front());
        // The uploads of 100, 70000 and 150000 bytes; the last was made after the first
        // generation.
        QCOMPARE(listedIn(complete->front()).size(), std::size_t{3});
    }

    // A FIFO under a listed container's name holds the backup at its copy until someone opens
    // it for writing, so the kill lands while the generation is half made.
    void aBackupKilledHalfWayLeavesNoCompleteGenerationAndTheNextRunSucceeds() {
        QVERIFY(upload(1000u));
        const QString storage = served->vault.dir + "/secure_storage";
        const std::string held = "enc_held.dat";
        QCOMPARE(
            ::mkfifo((storage + "/" + QString::fromStdString(held)).toLocal8Bit().data(), 0600), 0);
        // The row goes straight into the database, without an upload, and makes the backup treat
        // the FIFO as a container to copy.
        QVERIFY(served->vault.db->AddFileRecord(
            "held.bin", held, 4, 1, *served->vault.db->KeysForNewFile(*served->vault.keys)));
        const QStringList before = containersIn(storage);

        e2e::Program backup(served->vault.dir, e2e::Display::None, e2e::kArkwellServer.binary);
        // Started without waiting for its end, because it will block on the FIFO.
        backup.start({"--backup", QString::fromStdString(dest.string())});
        QVERIFY(backup.process.waitForStarted(e2e::kTimeoutMs));
        // The FIFO opens for writing once the backup has opened it for reading.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int writer = -1;
        while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
            // With O_NONBLOCK, opening a FIFO for writing fails as long as no process has it open
            // for reading. Success therefore signals that the backup has arrived at it; until then
            // the loop retries every 10 ms.
            writer = ::open((storage + "/" + QString::fromStdString(held)).toLocal8Bit().data(),
                            O_WRONLY | O_NONBLOCK);
            if (writer < 0) QTest::qWait(10);
        }
        QVERIFY2(writer >= 0, "the backup never reached the held container");
        // The writing end stays open until the process is dead. Closing it earlier would give the
        // backup an end of file and let it carry on.
        QCOMPARE(::kill(backup.pid(), SIGKILL), 0);
        QVERIFY(!backup.finish());
        ::close(writer);

        auto complete = ark::CompleteGenerations(dest);
        QVERIFY(complete);
        QVERIFY(complete->empty());
        // The vault keeps the same container names, the FIFO included: the killed backup neither
        // added nor removed any.
        QCOMPARE(containersIn(storage), before);

        const auto files = served->vault.db->GetFiles(10, *served->vault.keys);
        QVERIFY(files);
        const auto heldRow = std::ranges::find(*files, held, &ark::FileRecord::StoredName);
        QVERIFY(heldRow != files->end());
        // Row and FIFO both have to go, or the next backup would block on the same container.
        QVERIFY(served->vault.db->DeleteFileRecord(heldRow->ID));
        QVERIFY(QFile::remove(storage + "/" + QString::fromStdString(held)));
        e2e::Program next(served->vault.dir, e2e::Display::None, e2e::kArkwellServer.binary);
        QVERIFY(next.run({"--backup", QString::fromStdString(dest.string())}));
        QVERIFY2(next.process.exitCode() == 0, next.process.readAllStandardError().constData());
        complete = ark::CompleteGenerations(dest);
        QVERIFY(complete);
        QCOMPARE(complete->size(), std::size_t{1});
        // One folder in total, so the half-made one is gone and only the new generation remains.
        QCOMPARE(QDir(QString::fromStdString(dest.string()))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                     .size(),
                 1);
        verifyGeneration(complete->front());
    }
};

// The .moc file is included below because a class with Q_OBJECT defined in a .cpp file needs its
// generated code in the same translation unit.
ARK_QTEST_GUILESS_MAIN(BackupCommandTest)
#include "backup_command_test.moc"
