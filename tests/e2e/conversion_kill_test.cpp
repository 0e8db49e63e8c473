/*
 * Exercises the rewriting of a small encrypted vault's files onto level keys, or onto a newer key
 * generation, by killing a worker process part way and letting the real program finish. Qt Test
 * builds a new vault in a temporary folder before a test row and drops it afterwards, so rows
 * share no state. The tests drive child processes in the vault's folder, then judge the result
 * from outside: the helpers open their own database connection, decrypt the containers with the
 * Megakey and compare them with the known contents. Tests on the re-seal path first convert the
 * vault and delete a user, which leaves its files one generation behind.
 */
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <optional>
#include <string>

#include "arkwell_processes.h"
#include "core/catalogue/sqlite_statement.h"
#include "core/container/container.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "core/keys/key_database.h"
#include "core/keys/session_opening.h"
#include "qtest_suite.h"
#include "tunnel_upload.h"

namespace {

// The files of the vault: name, level, contents; one spans several chunks.
const std::map<std::string, std::pair<std::int64_t, std::string>>& vaultFiles() {
    // Built once on the first call and then shared, so references into the map stay valid for the
    // whole run.
    static const auto files = [] {
        std::string large(200000, '\0');
        // The values run from 0 to 252 and repeat only after 253 bytes, as 7 and 253 share no
        // factor: i = 36 gives 252, i = 37 gives 259 % 253 = 6. A lost or misplaced piece
        // therefore shows up in the comparison, which a constant fill would hide.
        for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);
        return std::map<std::string, std::pair<std::int64_t, std::string>>{
            {"notes.txt", {1, "level one"}},
            {"plans.bin", {5, large}},
            {"orders.txt", {7, "level seven"}},
            {"secret.txt", {10, "level ten"}},
        };
    }();
    return files;
}

class ConversionKillTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir;
    // Declared after the folder it was made in, so it is also destroyed first if cleanup() has not
    // run.
    std::optional<e2e::TestVault> vault;

    std::filesystem::path storageDir() const {
        return std::filesystem::path(vault->dir.toStdString()) / ark::kStorageDirName;
    }

    // An unreadable file gives an empty key instead of an error; the caller then fails when it
    // tries to use it.
    ark::SecretBytes megakey() const {
        QFile file(vault->megakeyPath);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return ark::SecretBytes(bytes.begin(), bytes.end());
    }

    // What the Megakey opens of each row now, by clear name.
    std::map<std::string, std::string> openedByTheMegakey() {
        std::map<std::string, std::string> opened;
        // A fresh connection on each call reads what is committed on disk at that moment, even
        // while a worker stands half way. Failures here return an empty map, which cannot equal
        // expectedFiles() and so still fails the test.
        auto keys = ark::KeyDatabase::open(storageDir());
        if (!keys) return opened;
        sqlite3* conn = (*keys)->connection();
        const auto digest = ark::HashMegakey(megakey());
        auto session = ark::OpenMegakeySession(conn, digest, *vault->keys->masterKey());
        if (!session) return opened;
        // The left join keeps files that have no file_keys row yet. For those the third column is
        // 1 and the key columns are null, so in a half converted vault both kinds of row come back
        // from one query.
        auto rows = ark::SqlStatement::prepare(
            conn,
            "SELECT f.original_name, f.stored_name, k.file_id IS NULL, k.generation, k.step, "
            "k.sealed_key FROM files f LEFT JOIN file_keys k ON k.file_id = f.id");
        while (rows && rows->step().value_or(false)) {
            ark::FileSeal seal;
            // Without a key row the seal stays default constructed, and keysFor() gets that as the
            // mark of a file not yet on level keys.
            if (rows->integer(2) == 0) {
                seal = {rows->integer(3), rows->integer(4), ark::fromHexPrefix(rows->text(5))};
            }
            auto fileKeys = (*session)->keysFor(seal);
            // A row that cannot be opened is skipped, not reported; its name is then missing from
            // the map and the comparison fails.
            if (!fileKeys) continue;
            auto name = ark::aesGcmDecrypt(fileKeys->nameKey, ark::fromHexPrefix(rows->text(0)));
            if (!name) continue;
            std::string contents;
            auto read = ark::DecryptFileStream(fileKeys->containerKey, storageDir() / rows->text(1),
                                               [&](std::span<const std::uint8_t> chunk) {
                                                   contents.append(chunk.begin(), chunk.end());
                                                   return ark::Status{};
                                               });
            // Chunks are gathered as they are decrypted, but the contents count only once the
            // whole stream has succeeded, so a container that fails near its end is left out
            // altogether.
            if (read) opened[std::string(name->begin(), name->end())] = contents;
        }
        return opened;
    }

    std::map<std::string, std::string> expectedFiles() const {
        std::map<std::string, std::string> expected;
        for (const auto& [name, file] : vaultFiles()) expected[name] = file.second;
        return expected;
    }

    // Gives the first column of the first row as text. An error or an empty result gives "", which
    // differs from "0", so a failed count cannot pass for a count of zero.
    std::string scalar(const char* sql) {
        auto keys = ark::KeyDatabase::open(storageDir());
        if (!keys) return "";
        auto stmt = ark::SqlStatement::prepare((*keys)->connection(), sql);
        return stmt && stmt->step().value_or(false) ? stmt->text(0) : "";
    }

    // Containers and shred names in the storage folder, the catalogue's own files aside.
    QStringList storedFiles() const {
        // Hidden files are listed too, so that a leftover with a leading dot is counted.
        QStringList names = QDir(QString::fromStdString(storageDir().string()))
                                .entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // Matching by prefix also drops the files SQLite keeps beside the database under the same
        // name plus a suffix.
        names.removeIf([](const QString& name) { return name.startsWith("vault_metadata.db"); });
        return names;
    }

  private slots:
    // Qt Test calls this before every data row, so each row starts with four imported files and no
    // conversion done.
    void init() {
        dir.emplace();
        vault = e2e::makeVault(dir->path());
        QVERIFY(vault.has_value());
        for (const auto& [name, file] : vaultFiles()) {
            const QString source = dir->filePath(QString::fromStdString(name));
            e2e::writeFile(source, e2e::bytesOf(file.second));
            QVERIFY(ark::ImportFile(*vault->db, *vault->keys, source.toStdString(), file.first));
        }
    }

    void cleanup() {
        // The vault goes first because its database lives in the folder that the next line
        // deletes.
        vault.reset();
        dir.reset();
    }

    // Converted, then a delete: every file is on generation 1, the newest is 2.
    bool onAnOlderGeneration() {
        // Qt Test does not run this as a test, although it stands among the private slots, because
        // it returns bool. The extra user has to exist before the conversion so that there is
        // someone to delete after it.
        if (!vault->db->AddUser("leaver", "leaver-pass", "viewer", 5, *vault->keys)) return false;
        e2e::Program convert(vault->dir, e2e::Display::None);
        if (!convert.run({"--protect-levels", "--megakey", vault->megakeyPath}) ||
            convert.process.exitCode() != 0) {
            return false;
        }
        // Deleting a user needs an unlocked session, which the Megakey provides here.
        auto session = vault->db->RecoverWithMegakey(megakey());
        // The count proves the precondition for a re-seal: all four files must have a key row
        // below generation 2, otherwise there would be nothing to rewrite.
        return session && vault->db->DeleteUser("leaver", **session) &&
               scalar("SELECT COUNT(*) FROM file_keys WHERE generation < 2") ==
                   std::to_string(vaultFiles().size());
    }

    // Two kinds of work, four steps and two file positions make 16 rows. Stopping at file 1 leaves
    // no file finished before it, while stopping at file 2 leaves one already rewritten, so the
    // rerun meets a mixed vault.
    void killedAtAnyStepARerunFinishes_data() {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("file");
        for (const char* work : {"protect-levels", "reseal"}) {
            for (const char* step : {"reserved", "written", "switched", "shredded"}) {
                for (int file : {1, 2}) {
                    QTest::addRow("%s, %s, file %d", work, step, file)
                        << QString(work) << QString(step) << file;
                }
            }
        }
    }

    void killedAtAnyStepARerunFinishes() {
        QFETCH(QString, work);
        QFETCH(QString, step);
        QFETCH(int, file);
        const bool reseal = work == "reseal";
        if (reseal) QVERIFY(onAnOlderGeneration());
        // The worker is a separate binary that can halt at a chosen step; it finds the vault
        // through its working directory.
        e2e::Program worker(vault->dir, e2e::Display::None,
                            QStringLiteral(CONVERSION_WORKER_BINARY));
        QStringList arguments{vault->megakeyPath, step, QString::number(file)};
        if (reseal) arguments << "reseal";
        worker.start(arguments);
        // The worker prints this line, flushes it and then pauses for good, so once it is seen the
        // vault is known to be at that step and no longer changing.
        QVERIFY2(worker.waitForOutput(QRegularExpression("stopped at " + step + "\\n")).hasMatch(),
                 qPrintable(worker.out + worker.process.readAllStandardError()));
        // Standing half way, every file still opens, byte for byte.
        QCOMPARE(openedByTheMegakey(), expectedFiles());
        // SIGKILL cannot be caught, so no destructor or handler in the worker gets to tidy up;
        // what it leaves on disk is what the rerun must cope with.
        QCOMPARE(::kill(worker.pid(), SIGKILL), 0);
        QVERIFY(!worker.finish());
        QCOMPARE(openedByTheMegakey(), expectedFiles());

        // The rerun uses the program itself, not the worker, and gets no hint of where the earlier
        // run stopped.
        e2e::Program rerun(vault->dir, e2e::Display::None);
        QVERIFY(rerun.run({"--" + work, "--megakey", vault->megakeyPath}));
        QVERIFY2(rerun.process.exitCode() == 0,
                 qPrintable(rerun.out + rerun.process.readAllStandardError()));
        QCOMPARE(openedByTheMegakey(), expectedFiles());
        // An empty file_rewrites table shows that no rewrite is still pending. The next two checks
        // add that each file has one key row and that none lags behind the newest generation.
        QCOMPARE(scalar("SELECT COUNT(*) FROM file_rewrites"), std::string("0"));
        QCOMPARE(scalar("SELECT COUNT(*) FROM file_keys"), std::to_string(vaultFiles().size()));
        QCOMPARE(scalar("SELECT COUNT(*) FROM file_keys WHERE generation < (SELECT "
                        "MAX(generation) FROM key_generations)"),
                 std::string("0"));
        QCOMPARE(scalar("SELECT value FROM config WHERE key = 'level_keys'"), std::string("keyed"));
        // Only the catalogued containers are left: nothing of the replaced or the unfinished.
        QCOMPARE(storedFiles().size(), qsizetype(vaultFiles().size()));
    }

    void aRerunOnAConvertedVaultHasNothingToDo() {
        e2e::Program first(vault->dir, e2e::Display::None);
        QVERIFY(first.run({"--protect-levels", "--megakey", vault->megakeyPath}));
        QCOMPARE(first.process.exitCode(), 0);
        e2e::Program second(vault->dir, e2e::Display::None);
        QVERIFY(second.run({"--protect-levels", "--megakey", vault->megakeyPath}));
        QCOMPARE(second.process.exitCode(), 0);
        // What is still unread is added to what was already collected, so the search covers the
        // whole output.
        second.out += QString::fromUtf8(second.process.readAllStandardOutput());
        QVERIFY2(second.out.contains("0 files converted"), qPrintable(second.out));
        QCOMPARE(openedByTheMegakey(), expectedFiles());
        // Both runs have ended by now, so a count of one shows that the second did not log another
        // finished conversion of 4 files.
        QCOMPARE(scalar("SELECT COUNT(*) FROM audit_log WHERE action = 'LEVEL_KEYS_CONVERT' AND "
                        "details = 'finished, 4 files'"),
                 std::string("1"));
    }

    void verifyAndTheAuditChainHold_data() {
        QTest::addColumn<QString>("work");
        QTest::newRow("across the conversion") << "protect-levels";
        QTest::newRow("across a re-seal") << "reseal";
    }

    void verifyAndTheAuditChainHold() {
        QFETCH(QString, work);
        // A re-seal row needs a converted vault with older files; the conversion row starts from
        // the vault as init() left it.
        if (work == "reseal") QVERIFY(onAnOlderGeneration());
        e2e::Program run(vault->dir, e2e::Display::None);
        QVERIFY(run.run({"--" + work, "--megakey", vault->megakeyPath}));
        QCOMPARE(run.process.exitCode(), 0);
        e2e::Program verify(vault->dir, e2e::Display::None);
        QVERIFY(verify.run({"--verify", "--megakey", vault->megakeyPath}));
        const QString report = QString::fromUtf8(verify.process.readAllStandardOutput());
        QVERIFY2(verify.process.exitCode() == 0,
                 qPrintable(report + verify.process.readAllStandardError()));
    }

    // The same command is tried on a vault without level keys, which must be refused with status
    // 2, and on one with four files on an older generation, which must end with 0.
    void resealExitStatus_data() {
        QTest::addColumn<bool>("converted");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("levels not protected") << false << 2 << "levels are not protected";
        QTest::newRow("older files re-sealed") << true << 0 << "4 files re-sealed";
    }

    void resealExitStatus() {
        QFETCH(bool, converted);
        QFETCH(int, status);
        QFETCH(QString, said);
        if (converted) QVERIFY(onAnOlderGeneration());
        e2e::Program arkwell(vault->dir, e2e::Display::None);
        QVERIFY(arkwell.run({"--reseal", "--megakey", vault->megakeyPath}));
        const QString output = arkwell.out + arkwell.process.readAllStandardOutput() +
                               arkwell.process.readAllStandardError();
        QVERIFY2(arkwell.process.exitCode() == status, qPrintable(output));
        QVERIFY2(output.contains(said), qPrintable(output));
        QCOMPARE(openedByTheMegakey(), expectedFiles());
        if (!converted) {
            QCOMPARE(scalar("SELECT details FROM audit_log WHERE action = 'RESEAL_FAIL'"),
                     std::string("could not start: levels are not protected with keys"));
            return;
        }
        // Joining the details into one string checks the wording and the number of entries
        // together: a missing or extra RESEAL entry would change it.
        QCOMPARE(scalar("SELECT group_concat(details, ' | ') FROM audit_log WHERE action = "
                        "'RESEAL'"),
                 std::string("started, 4 files on older generations | finished, 4 files"));

        // With the files now on the newest generation, another run must succeed with status 0 and
        // rewrite none, unlike the refusal of an unprotected vault.
        e2e::Program rerun(vault->dir, e2e::Display::None);
        QVERIFY(rerun.run({"--reseal", "--megakey", vault->megakeyPath}));
        QCOMPARE(rerun.process.exitCode(), 0);
        rerun.out += QString::fromUtf8(rerun.process.readAllStandardOutput());
        QVERIFY2(rerun.out.contains("0 files re-sealed"), qPrintable(rerun.out));
    }

    void aWrongMegakeyDoesNothing_data() {
        QTest::addColumn<QString>("work");
        QTest::newRow("protect-levels") << "protect-levels";
        QTest::newRow("reseal") << "reseal";
    }

    void aWrongMegakeyDoesNothing() {
        QFETCH(QString, work);
        const QString wrong = dir->filePath(QStringLiteral("wrong.bin"));
        // Random bytes of the proper size make the key fail at unlocking, not at a check of its
        // length.
        e2e::writeFile(wrong, ark::GenerateRandomBytes(ark::kMegakeySize));
        e2e::Program arkwell(vault->dir, e2e::Display::None);
        QVERIFY(arkwell.run({"--" + work, "--megakey", wrong}));
        QCOMPARE(arkwell.process.exitCode(), 2);
        // The message matters as well as the status, since a re-seal of an unprotected vault also
        // exits with 2. This vault is unconverted, so the re-seal row shows that the key is
        // refused before the missing level keys are reported.
        QVERIFY(arkwell.process.readAllStandardError().contains("does not unlock"));
        QCOMPARE(scalar("SELECT COUNT(*) FROM key_generations"), std::string("0"));
    }
};

}  // namespace

// The class is declared in a .cpp file, so the moc output has to be included below it for its
// slots to be found.
ARK_QTEST_GUILESS_MAIN(ConversionKillTest)
#include "conversion_kill_test.moc"
