#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>

#include "arkwell_processes.h"
#include "core/crypto/crypto.h"
#include "core/files/file_import.h"
#include "protocol/base64.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "qtest_suite.h"
#include "tunnel_upload.h"

namespace {

using e2e::kTimeoutMs;

constexpr std::size_t kChunk = 65536;
// 65536 + 20 = 65556 bytes in the file for each full chunk.
constexpr qint64 kSealedChunk = 4 + kChunk + 16;  // length field, chunk, tag

// One interrupted transfer leaves two files, the empty reserved name and the temporary, hence the
// 2. These texts must match the program's output to the character, line break included.
const QString kRemovedLine = QStringLiteral(
    "Storage: removed 2 unfinished container file(s) left by an interrupted import or upload\n");
// The 1 is the copy that init makes under the name enc_1.dat.
const QString kUnlistedLine = QStringLiteral(
    "Storage: 1 container(s) without a catalogue entry kept; the master key still opens them\n");
const QString kShredLine = QStringLiteral(
    "Storage: finished shredding 1 deleted file(s) whose shredding an earlier run left "
    "unfinished\n");

// Files of every kind, FIFOs included, hidden or not.
constexpr QDir::Filters kAnyFile = QDir::Files | QDir::System | QDir::Hidden;

enum class Interrupted { Upload, Import };
enum class Restart { Headless, Window };

// Text that is easy to spot if it ever reaches a file in the clear.
std::string recognisable(std::size_t size) {
    // The mark is 16 characters long and the last copy is cut to fit: for size 20, two copies make
    // 32 characters, of which 20 are kept. As 65536 is a multiple of 16, each chunk starts with a
    // whole mark.
    std::string text;
    while (text.size() < size) text += "CLEAR-TEXT-MARK-";
    text.resize(size);
    return text;
}

using e2e::bytesOf;
using e2e::Upload;

class CrashRecoveryTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir;
    std::optional<e2e::TestVault> vault;
    QString catalogued;  // a finished container with its catalogue entry
    QString unlisted;    // a finished container whose entry was never added
    // 3 * 65536 + 100 = 196708 bytes: three full chunks and a short rest, so an upload is still
    // incomplete after three chunks.
    const std::string content = recognisable(3 * kChunk + 100);

    QDir storage() const { return QDir(vault->dir + QStringLiteral("/secure_storage")); }

    // Every file in the storage folder but the database, sorted; FIFOs too.
    QStringList storedFiles() const {
        QStringList names = storage().entryList(kAnyFile, QDir::Name);
        names.removeIf([](const QString& name) { return name.startsWith("vault_metadata.db"); });
        return names;
    }

    // True once a container temporary holds at least bytes.
    bool temporaryHolds(qint64 bytes) const {
        // The folder is read anew on each call, so a caller can poll this while another process
        // writes.
        for (const QFileInfo& file : storage().entryInfoList({"enc_*.dat.tmp"}, QDir::Files)) {
            if (file.size() >= bytes) return true;
        }
        return false;
    }

    bool clearTextOnDisk() const {
        // The content is this mark over and over, so a run of 31 clear bytes is enough to hold it
        // whole.
        const QByteArray mark("CLEAR-TEXT-MARK-");
        for (const QString& name : storedFiles()) {
            QFile file(storage().filePath(name));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(mark)) return true;
        }
        return false;
    }

    // What an unfinished container leaves: its empty reserved name and its temporary.
    void verifyLeftovers() {
        const QStringList temporaries = storage().entryList({"enc_*.dat.tmp"}, QDir::Files);
        QCOMPARE(temporaries.size(), 1);
        // Cuts off ".tmp": enc_7.dat.tmp gives enc_7.dat.
        const QString reserved = temporaries.front().chopped(4);
        // The size is 0 for a missing file too. The count of four below shows that the reserved
        // name exists: two containers from init, this name and the temporary.
        QCOMPARE(QFileInfo(storage().filePath(reserved)).size(), 0);
        QCOMPARE(storedFiles().size(), 4);
        QVERIFY(!clearTextOnDisk());
    }

    QStringList headlessArgs(int tunnelPort) const {
        // Port 0 lets the system pick a free port, so servers running side by side do not collide.
        return {"--megakey", vault->megakeyPath,         "--http", "0",
                "--tcp",     QString::number(tunnelPort)};
    }

    // Filled through a reference, since the QVERIFY macros return without a value and need a void
    // function. The upload is declared last and so is destroyed first, before its server.
    struct RunningUpload {
        std::unique_ptr<e2e::Headless> server;
        std::unique_ptr<Upload> upload;
    };

    // A headless server with an upload whose first chunks are sealed on disk.
    void startUpload(int chunks, RunningUpload& running) {
        const int port = e2e::freePort();
        running.server = std::make_unique<e2e::Headless>(vault->dir, headlessArgs(port));
        const auto key = running.server->waitForTunnelKey();
        QVERIFY2(!key.empty(), qPrintable(running.server->out));
        running.upload = std::make_unique<Upload>(port, key);
        // The full size is announced although just the first chunks follow, which keeps the upload
        // open.
        QVERIFY(running.upload->begin("big.bin", std::int64_t(content.size())));
        for (int i = 0; i < chunks; ++i) {
            QVERIFY(running.upload->sendChunk(content.substr(i * kChunk, kChunk)));
        }
        // Chunks are not acknowledged, so the file size is the evidence that they were stored. For
        // two chunks it must reach 12 + 2 * 65556 = 131124 bytes, for three 196680.
        QTRY_VERIFY_WITH_TIMEOUT(temporaryHolds(12 + chunks * kSealedChunk), kTimeoutMs);
    }

    // A headless server killed with SIGKILL in the middle of an upload.
    void killDuringUpload() {
        // Lives until the function ends, so the client is still connected when the server dies and
        // the kill itself cuts the upload.
        RunningUpload running;
        startUpload(3, running);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(::kill(running.server->pid(), SIGKILL), 0);
        // finish() must report false here, as the process was killed and did not exit by itself.
        QVERIFY(!running.server->finish());
    }

    // A desktop import killed with SIGKILL half way through sealing a file: the worker's writes
    // stop for good at two sealed chunks, and the kill finds it there.
    void killDuringImport() {
        const QString source = dir->filePath(QStringLiteral("arriving.bin"));
        e2e::writeFile(source, bytesOf(content));
        const qint64 holdAt = 12 + 2 * kSealedChunk;
        e2e::Program importer(vault->dir, e2e::Display::Offscreen,
                              QStringLiteral(IMPORT_WORKER_BINARY));
        importer.start({vault->megakeyPath, source, "5", QString::number(holdAt)});
        QVERIFY2(importer.waitForOutput(QRegularExpression("importing\\nheld\\n")).hasMatch(),
                 qPrintable(importer.out + importer.process.readAllStandardError()));
        QVERIFY(temporaryHolds(holdAt));
        QCOMPARE(::kill(importer.pid(), SIGKILL), 0);
        QVERIFY(!importer.finish());
    }

  private slots:
    void init() {
        dir.emplace();
        vault = e2e::makeVault(dir->path());
        QVERIFY(vault.has_value());
        const QString source = dir->filePath(QStringLiteral("kept.txt"));
        e2e::writeFile(source, bytesOf("kept"));
        QVERIFY(ark::ImportFile(*vault->db, *vault->keys, source.toStdString(), 1));
        const QStringList containers = storedFiles();
        QCOMPARE(containers.size(), 1);
        catalogued = containers.front();
        // As if a process had died between finishing a container and cataloguing it.
        unlisted = QStringLiteral("enc_1.dat");
        QVERIFY(QFile::copy(storage().filePath(catalogued), storage().filePath(unlisted)));
    }

    void cleanup() {
        // The vault goes first, while the folder with its database still exists.
        vault.reset();
        dir.reset();
    }

    void nextStartClearsWhatAKilledProcessLeft_data() {
        QTest::addColumn<Interrupted>("interrupted");
        QTest::addColumn<Restart>("restart");
        QTest::newRow("upload, headless start") << Interrupted::Upload << Restart::Headless;
        QTest::newRow("upload, window start") << Interrupted::Upload << Restart::Window;
        QTest::newRow("import, headless start") << Interrupted::Import << Restart::Headless;
        QTest::newRow("import, window start") << Interrupted::Import << Restart::Window;
    }

    void nextStartClearsWhatAKilledProcessLeft() {
        QFETCH(Interrupted, interrupted);
        QFETCH(Restart, restart);
        if (interrupted == Interrupted::Upload) {
            killDuringUpload();
        } else {
            killDuringImport();
        }
        if (QTest::currentTestFailed()) return;
        verifyLeftovers();
        if (QTest::currentTestFailed()) return;

        std::optional<e2e::Program> next;
        if (restart == Restart::Headless) {
            next.emplace(vault->dir, e2e::Display::None);
            next->start(
                {"--headless", "--megakey", vault->megakeyPath, "--http", "0", "--tcp", "0"});
        } else {
            next.emplace(vault->dir);
            next->start({"--http", "0", "--tcp", "0"});
        }
        QVERIFY2(next->waitForOutput(QRegularExpression(QRegularExpression::escape(kUnlistedLine)))
                     .hasMatch(),
                 qPrintable(next->out));
        QVERIFY2(next->out.contains(kRemovedLine), qPrintable(next->out));
        QStringList finished{catalogued, unlisted};
        finished.sort();
        QCOMPARE(storedFiles(), finished);
        const auto files = vault->db->GetFiles(10, *vault->keys);
        QVERIFY(files && files->size() == 1);
        QCOMPARE(QString::fromStdString(files->front().StoredName), catalogued);

        QCOMPARE(::kill(next->pid(), SIGTERM), 0);
        QVERIFY(next->finish());
        QCOMPARE(next->process.exitCode(), 0);
    }

    // The tunnel answers a delete once the entry is gone and shreds on. A FIFO under the
    // container's name holds the shred at its open until someone reads from it, so the kill
    // always lands before the shred is done. The next start finishes what the kill left.
    void aShredCutShortIsFinishedAtTheNextStart() {
        const QString held = QStringLiteral("enc_2.dat");
        QCOMPARE(::mkfifo(storage().filePath(held).toLocal8Bit().constData(), 0600), 0);
        QVERIFY(vault->db->AddFileRecord("held.bin", held.toStdString(), 4, 1,
                                         *vault->db->KeysForNewFile(*vault->keys)));
        const auto files = vault->db->GetFiles(10, *vault->keys);
        QVERIFY(files && !files->empty());
        const std::int64_t id = files->front().ID;

        const int port = e2e::freePort();
        e2e::Headless server(vault->dir, headlessArgs(port));
        const auto key = server.waitForTunnelKey();
        QVERIFY2(!key.empty(), qPrintable(server.out));
        Upload client(port, key);
        QCOMPARE(client.exchange(ark::loginRequest("admin", "admin-pass")), std::string("ok"));
        QCOMPARE(client.exchange(ark::deleteFileRequest(id)), std::string("ok"));
        QCOMPARE(::kill(server.pid(), SIGKILL), 0);
        QVERIFY(!server.finish());
        const QStringList left = storedFiles();
        QVERIFY2(!left.contains(held), qPrintable(left.join(' ')));
        const QStringList shreds = storage().entryList({"shred_*"}, kAnyFile);
        QCOMPARE(shreds.size(), 1);

        // The next start takes only regular files for containers: under the shred's name goes
        // what a shred cut short leaves, the file still in the clear. A second link to it shows
        // whether the next start overwrites it or only removes the name.
        const QString leftover = storage().filePath(shreds.front());
        QVERIFY(QFile::remove(leftover));
        e2e::writeFile(leftover, bytesOf(content));
        const QString witness = dir->filePath(QStringLiteral("witness"));
        QCOMPARE(::link(leftover.toLocal8Bit().constData(), witness.toLocal8Bit().constData()), 0);

        e2e::Headless next(vault->dir, headlessArgs(0));
        QVERIFY2(next.waitForOutput(QRegularExpression(QRegularExpression::escape(kShredLine)))
                     .hasMatch(),
                 qPrintable(next.out));
        QStringList finished{catalogued, unlisted};
        finished.sort();
        QCOMPARE(storedFiles(), finished);
        QFile overwritten(witness);
        QVERIFY(overwritten.open(QIODevice::ReadOnly));
        QVERIFY(!overwritten.readAll().contains("CLEAR-TEXT-MARK-"));
        QCOMPARE(::kill(next.pid(), SIGTERM), 0);
        QVERIFY(next.finish());
        QCOMPARE(next.process.exitCode(), 0);
    }

    void aSecondProcessLeavesARunningUploadAlone() {
        RunningUpload running;
        startUpload(2, running);
        if (QTest::currentTestFailed()) return;
        e2e::Headless& first = *running.server;
        Upload& upload = *running.upload;
        const QStringList during = storedFiles();

        e2e::Headless second(vault->dir, headlessArgs(0));
        QVERIFY2(second.waitForOutput(QRegularExpression("Vault Unlocked")).hasMatch(),
                 qPrintable(second.out));
        QVERIFY2(!second.out.contains(QStringLiteral("Storage:")), qPrintable(second.out));
        QCOMPARE(storedFiles(), during);

        // The first process finishes its upload as if nothing had happened.
        QVERIFY(upload.sendChunk(content.substr(2 * kChunk, kChunk)));
        QVERIFY(upload.sendChunk(content.substr(3 * kChunk)));
        QCOMPARE(upload.end(), std::string("ok"));
        QVERIFY(upload.stream()->send(ark::listFilesRequest()));
        const auto list = upload.stream()->receive();
        QVERIFY(list.has_value());
        const auto files = ark::decodeFileList(*list);
        QVERIFY(files && files->size() == 2);
        const auto uploaded =
            std::ranges::find(*files, std::string("big.bin"), &ark::FileRecord::OriginalName);
        QVERIFY(uploaded != files->end());
        QCOMPARE(uploaded->FileSize, std::int64_t(content.size()));

        QVERIFY(upload.stream()->send(ark::getFileRequest(uploaded->ID)));
        std::string downloaded;
        for (;;) {
            const auto message = upload.stream()->receive();
            QVERIFY(message.has_value());
            const auto reply = ark::decodeReply(*message);
            QVERIFY(reply.has_value());
            if (reply->Status == "eof") break;
            if (reply->Status == "ok") continue;  // the header
            const auto bytes = ark::fromBase64(reply->Chunk);
            QVERIFY(bytes.has_value());
            downloaded.append(bytes->begin(), bytes->end());
        }
        QVERIFY(downloaded == content);

        for (e2e::Headless* server : {&first, &second}) {
            QCOMPARE(::kill(server->pid(), SIGTERM), 0);
            QVERIFY(server->finish());
            QCOMPARE(server->process.exitCode(), 0);
        }
    }
};

}  // namespace

ARK_QTEST_GUILESS_MAIN(CrashRecoveryTest)
#include "crash_recovery_test.moc"
