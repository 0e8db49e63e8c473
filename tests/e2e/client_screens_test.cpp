#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arkwell_processes.h"
#include "client/certificate_pins.h"
#include "client/file_list_model.h"
#include "client_ui.h"
#include "core/crypto/crypto.h"
#include "memory_scan.h"
#include "protocol/base64.h"
#include "protocol/requests.h"
#include "qtest_suite.h"
#include "ui_common/typed_secret.h"
#include "ui_common/ui_thread.h"

namespace {

constexpr const char* kAdminPassword = "admin-pass";

QByteArray readFile(const QString& path) {
    QFile file(path);
    // The marker makes a file that cannot be opened differ from an empty one when contents are
    // compared.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// What the browser's rows say to assistive technology: name, size and level mark.
QStringList listedRows(const ClientUi& ui) {
    QStringList rows;
    const client::FileListModel* model = ui.files();
    // Without a model the loop ends at once and the list is empty.
    for (int row = 0; model && row < model->rowCount(); ++row) {
        rows << model->index(row).data(Qt::AccessibleTextRole).toString();
    }
    return rows;
}

// A password that makes the login frame 266 bytes long: its length field ends in a line feed, so
// a web server has a whole request line at once and answers it, rather than waiting for more.
QString passwordOfAnAnsweredLine() {
    constexpr std::size_t kFrameBody = 0x10a;
    const std::size_t message = kFrameBody - ark::kNonceSize - ark::kTagSize;
    const std::size_t withoutPassword = ark::loginRequest("admin", "").size();
    if (withoutPassword >= message) qFatal("a login request is longer than %zu bytes", message);
    return QString(qsizetype(message - withoutPassword), QLatin1Char('x'));
}

// File data of one three-byte period, so that any piece of it, clear or in Base64, shows
// whatever chunk boundary it started at.
constexpr std::string_view kClientFilePeriod = "jV4";

// Through no buffer of this process's own: the test's copy of the data is wiped when freed.
void writeUnbuffered(const QString& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(qPrintable(path), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written) qFatal("cannot write %s", qPrintable(path));
}

// Into memory that is wiped when freed.
ark::SecretBytes readWiped(const QString& path) {
    ark::SecretBytes bytes(std::size_t(QFileInfo(path).size()));
    const int fd = ::open(qPrintable(path), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!read) bytes.clear();
    return bytes;
}

}  // namespace

// The client's own screens against the real headless server process over 127.0.0.1: every
// screen pressed as a user would, only the file pickers answered from a script.
class ClientScreensTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the folder is still there until then. Empty
    // until initTestCase has run.
    std::optional<e2e::ServedVault> served;
    QString address;
    QString keyHex;

    [[nodiscard]] bool enter(ClientUi& ui, const QString& username, const QString& password) {
        return ui.enter(address, keyHex, username, password);
    }

    [[nodiscard]] bool enterAdmin(ClientUi& ui) {
        return enter(ui, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    }

    // Read straight from the server's folder, not through the client. The pattern enc_* also
    // matches a name such as enc_7.dat.tmp, so a leftover temporary would be counted too.
    [[nodiscard]] QStringList containers() const {
        return QDir(served->vault.dir + QStringLiteral("/secure_storage"))
            .entryList({QStringLiteral("enc_*")}, QDir::Files);
    }

  private slots:
    // When a check fails here, Qt Test skips the tests, which rely on served, address and keyHex
    // being set.
    void initTestCase() {
        served = e2e::serveVault(dir.path());
        QVERIFY(served.has_value());
        address = QStringLiteral("127.0.0.1:%1").arg(served->tunnelPort);
        keyHex = QString::fromStdString(ark::toHex(served->tunnelKey));
    }

    void uploadsDownloadsAndDeletesAFile() {
        ClientUi ui;
        QVERIFY(enterAdmin(ui));
        QCOMPARE(ui.app.MyRole, std::string("admin"));
        QCOMPARE(listedRows(ui), QStringList());

        QTemporaryDir local;
        // 3145728 + 123 = 3145851 bytes: not a round size, yet still shown as 3.0 MiB in the row
        // below.
        const ark::Bytes content = ark::GenerateRandomBytes(3 * 1024 * 1024 + 123);
        const QString source = local.filePath(QStringLiteral("report.bin"));
        e2e::writeFile(source, content);
        QVERIFY(ui.trigger(QStringLiteral("uploadAction")));
        // The answer is queued before the level is chosen, because that choice leads straight on
        // to the file picker.
        ui.picker->answerNext(source);
        QCOMPARE(ui.chooseLevel(QStringLiteral("Secret (7)")), QStringLiteral("Select File"));
        // The transfer goes on while the event loop runs, so the message is polled for with the
        // longer transfer timeout.
        QTRY_COMPARE_WITH_TIMEOUT(ui.infoText(), QStringLiteral("Success: Upload Complete"),
                                  kTransferTimeoutMs);
        QVERIFY(ui.closeInfo());
        // The list may be refreshed after the message is closed, hence another wait. The level
        // chosen as "Secret (7)" reads SECRET here.
        QTRY_COMPARE(listedRows(ui), QStringList{"report.bin (3.0 MiB), SECRET"});
        QCOMPARE(containers().size(), 1);

        const QString downloads = local.filePath(QStringLiteral("downloads"));
        QVERIFY(QDir().mkpath(downloads));
        QVERIFY(ui.tapRow(QStringLiteral("report.bin")));
        QTRY_VERIFY(ui.dialog(QStringLiteral("fileActionsDialog")));
        ui.picker->answerNext(downloads);
        QVERIFY(ui.click(QStringLiteral("downloadToFolderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(ui.infoText(), QStringLiteral("Done: File Saved"),
                                  kTransferTimeoutMs);
        QVERIFY(ui.closeInfo());
        // Hidden files are listed as well, so a temporary file left beside the download would fail
        // the comparison.
        QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList{"report.bin"});
        QVERIFY(
            readFile(downloads + QStringLiteral("/report.bin")) ==
            QByteArray(reinterpret_cast<const char*>(content.data()), qsizetype(content.size())));

        // The actions dialog is still open after the download. It also stays open after the
        // delete, until closeButton is pressed.
        QVERIFY(ui.click(QStringLiteral("deleteFileButton")));
        QCOMPARE(ui.question(), QStringLiteral("Delete?: Permanently delete this file?"));
        QVERIFY(ui.answer(QMessageBox::Yes));
        QCOMPARE(ui.infoText(), QStringLiteral("Deleted: File removed."));
        QVERIFY(ui.closeInfo());
        QVERIFY(ui.click(QStringLiteral("closeButton")));
        QTRY_VERIFY(!ui.dialog(QStringLiteral("fileActionsDialog")));
        QCOMPARE(listedRows(ui), QStringList());
        QCOMPARE(containers(), QStringList());
        QCOMPARE(ui.picker->unscripted(), 0);
    }

    // The administrator's client stays open throughout, while three clients for carol come and go
    // in blocks of their own. Each block checks from carol's side what the administrator has just
    // changed, and closes her client before the next change.
    void administersAUser() {
        ClientUi admin;
        QVERIFY(enterAdmin(admin));
        QVERIFY(admin.trigger(QStringLiteral("settingsAction")));
        // The list widget is null until the settings screen is up, so its appearance is the sign
        // to go on.
        QTRY_VERIFY(userList(admin));
        QCOMPARE(admin.errorText(), QString());

        // Created as a viewer at "Secret (7)": carol's own client logs in and has no settings.
        entry(admin, QStringLiteral("userName"))->setText(QStringLiteral("carol"));
        entry(admin, QStringLiteral("userPassword"))->setText(QStringLiteral("first-pass"));
        // A combo box that is not editable ignores setCurrentText when no item matches, so these
        // labels must equal the items exactly.
        combo(admin, QStringLiteral("roleSelect"))->setCurrentText(QStringLiteral("viewer"));
        combo(admin, QStringLiteral("levelSelect"))->setCurrentText(QStringLiteral("Secret (7)"));
        QVERIFY(admin.click(QStringLiteral("saveUserButton")));
        QCOMPARE(admin.infoText(), QStringLiteral("Saved: User saved successfully."));
        QVERIFY(admin.closeInfo());
        // The form still holds what was typed. Selecting the row refills it, so the level compared
        // next is the one that was saved.
        QVERIFY(select(admin, QStringLiteral("carol")));
        QCOMPARE(combo(admin, QStringLiteral("levelSelect"))->currentText(),
                 QStringLiteral("Secret (7)"));
        {
            ClientUi carol;
            QVERIFY(enter(carol, QStringLiteral("carol"), QStringLiteral("first-pass")));
            QCOMPARE(carol.app.MyRole, std::string("viewer"));
            QVERIFY(!carol.trigger(QStringLiteral("settingsAction")));
        }

        // Raised to an administrator at "Top Secret (10)", with a new password.
        combo(admin, QStringLiteral("roleSelect"))->setCurrentText(QStringLiteral("admin"));
        combo(admin, QStringLiteral("levelSelect"))
            ->setCurrentText(QStringLiteral("Top Secret (10)"));
        QVERIFY(admin.click(QStringLiteral("saveUserButton")));
        QCOMPARE(admin.infoText(), QStringLiteral("Saved: User saved successfully."));
        QVERIFY(admin.closeInfo());
        QVERIFY(select(admin, QStringLiteral("carol")));
        QCOMPARE(combo(admin, QStringLiteral("roleSelect"))->currentText(),
                 QStringLiteral("admin"));
        QCOMPARE(combo(admin, QStringLiteral("levelSelect"))->currentText(),
                 QStringLiteral("Top Secret (10)"));
        // Typed after the row is selected, since selecting refills the form. The new password is
        // sent by its own button, not by saving the user.
        entry(admin, QStringLiteral("userPassword"))->setText(QStringLiteral("second-pass"));
        QVERIFY(admin.click(QStringLiteral("resetPasswordButton")));
        QCOMPARE(admin.infoText(), QStringLiteral("Sent: Reset command sent."));
        QVERIFY(admin.closeInfo());
        {
            ClientUi carol;
            // Connecting and logging in are separate steps here because the first login must fail.
            // The second is made on the same connection, which shows that a refused password does
            // not end it.
            carol.connectTo(address, keyHex);
            carol.logIn(QStringLiteral("carol"), QStringLiteral("first-pass"));
            QCOMPARE(carol.errorText(), QStringLiteral("Invalid"));
            QVERIFY(carol.closeErrorDialog());
            carol.logIn(QStringLiteral("carol"), QStringLiteral("second-pass"));
            QTRY_VERIFY(carol.files());
            QCOMPARE(carol.app.MyRole, std::string("admin"));
            QVERIFY(carol.trigger(QStringLiteral("settingsAction")));
            QTRY_VERIFY(userList(carol));
            QCOMPARE(carol.errorText(), QString());
        }

        QVERIFY(select(admin, QStringLiteral("carol")));
        QVERIFY(admin.click(QStringLiteral("deleteUserButton")));
        QCOMPARE(admin.question(), QStringLiteral("Delete?: Delete user carol?"));
        QVERIFY(admin.answer(QMessageBox::Yes));
        QCOMPARE(admin.infoText(), QStringLiteral("Sent: Delete command sent."));
        QVERIFY(admin.closeInfo());
        // Looked up without waiting: the row has to be gone by the time the message has been shown
        // and closed.
        QVERIFY(userList(admin)->findItems(QStringLiteral("carol"), Qt::MatchExactly).isEmpty());
        {
            ClientUi carol;
            carol.connectTo(address, keyHex);
            carol.logIn(QStringLiteral("carol"), QStringLiteral("second-pass"));
            QCOMPARE(carol.errorText(), QStringLiteral("Invalid"));
            QVERIFY(!carol.files());
        }
    }

    // What a session leaves in the client's memory once the client has ended it: the typed
    // password went out in a login request, the file's data came back in Base64 chunks, all of
    // it held in types that wipe themselves. The server is another process, so that nothing it
    // keeps shows here.
    void sessionLeavesNoSecretBehind() {
        if (!kMemoryScansApply) QSKIP(kNoMemoryScanReason);
        // Scanned from the 17th character on: the allocator writes its own pointers over the
        // first 16 bytes of a freed block, which would hide a copy left there.
        const QString password = QStringLiteral("Wm4-osprey-GRANITE-delta-8815-sorrel-Tansy-62hx");
        QVERIFY(served->vault.db->AddUser("scanner", ui::asText(ui::utf8Secret(password)), "admin",
                                          10, *served->vault.keys));
        runScannedSession(password);
        QVERIFY(served->vault.db->DeleteUser("scanner", *served->vault.keys));
        if (QTest::currentTestFailed()) return;
        ui::waitForBackgroundWork();

        const QString period = QString::fromLatin1(kClientFilePeriod);
        std::vector<std::pair<const char*, QString>> secrets = {
            {"typed password", password.mid(16, 28)},
            {"clear file data", period.repeated(9)},
        };
        // The file's Base64 in each of the three phases a chunk can start in.
        for (std::size_t phase = 0; phase < kClientFilePeriod.size(); ++phase) {
            const std::string rotated =
                (std::string(kClientFilePeriod) + std::string(kClientFilePeriod))
                    .substr(phase, kClientFilePeriod.size());
            const ark::SecretText letters =
                ark::toBase64({reinterpret_cast<const std::uint8_t*>(rotated.data()), 3});
            secrets.emplace_back("file data in Base64",
                                 QString::fromLatin1(letters.view()).repeated(7));
        }
        std::vector<bool> leftOver;
        for (const auto& [what, needle] : secrets) leftOver.push_back(memoryHoldsAscii(needle));
        VERIFY_MEMORY_SCAN_FINDS_SECRETS();
        for (std::size_t i = 0; i < secrets.size(); ++i) QVERIFY2(!leftOver[i], secrets[i].first);
    }

    // The port an operator may hand out by mistake: the HTTPS service takes the TLS handshake and
    // shows the same certificate, then answers the first frame as a web server. The client says
    // which port this is and keeps no certificate for it; the tunnel's port then leads in.
    void httpsPortIsNamedAndNothingIsPinnedForIt() {
        ClientUi ui;
        const QString httpsAddress = QStringLiteral("127.0.0.1:%1").arg(served->httpsPort);
        ui.connectTo(httpsAddress, keyHex);
        QVERIFY2(ui.screenChild(QStringLiteral("loginButton")), qPrintable(ui.errorText()));
        ui.logIn(QStringLiteral("admin"), passwordOfAnAnsweredLine());
        const QString told = QStringLiteral(
            "the server answered as an HTTP server (\"HTTP/1.1 ...\"): this is the port of its "
            "HTTPS service, not the tunnel's.");
        QVERIFY2(ui.errorText().contains(told), qPrintable(ui.errorText()));
        QVERIFY(ui.closeErrorDialog());
        const auto* message = ui.screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message);
        QVERIFY2(message->text().startsWith(
                     QStringLiteral("The connection to %1 was lost: ").arg(httpsAddress) + told),
                 qPrintable(message->text()));
        QCOMPARE(client::CertificatePins().pinned(httpsAddress), QString());

        QVERIFY(enterAdmin(ui));
        QVERIFY(!client::CertificatePins().pinned(address).isEmpty());
    }

    // A server of its own, killed while the browser waits for the user: the client sees the
    // connection close without asking anything and brings the connect screen back at once.
    void noticesAServerKilledUnderAnIdleBrowser() {
        QTemporaryDir killedDir;
        auto killed = e2e::serveVault(killedDir.path());
        QVERIFY(killed.has_value());
        const QString killedAddress = QStringLiteral("127.0.0.1:%1").arg(killed->tunnelPort);
        const QString killedKey = QString::fromStdString(ark::toHex(killed->tunnelKey));
        ClientUi ui;
        QVERIFY(ui.enter(killedAddress, killedKey, QStringLiteral("admin"),
                         QString::fromLatin1(kAdminPassword)));
        QCOMPARE(::kill(killed->server->pid(), SIGKILL), 0);

        QTRY_VERIFY_WITH_TIMEOUT(ui.screenChild(QStringLiteral("connectButton")),
                                 kTransferTimeoutMs);
        QVERIFY(!ui.app.isConnected());
        QCOMPARE(ui.errorText(), QString());
        const auto* message = ui.screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message && message->isVisible());
        QVERIFY2(message->text().startsWith(
                     QStringLiteral("The connection to %1 was lost: ").arg(killedAddress)),
                 qPrintable(message->text()));
        QCOMPARE(ui.screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(), killedAddress);
        QCOMPARE(ui.screenChild<QLineEdit>(QStringLiteral("sessionKey"))->text(), killedKey);
    }

    // The other clients were closed; SIGTERM stops the server under this one, whose session it
    // ends: the client brings the connect screen back with the address and key kept, before any
    // request of its own.
    void stopsUnderAConnectedClient() {
        ClientUi ui;
        QVERIFY(enterAdmin(ui));
        QCOMPARE(::kill(served->server->pid(), SIGTERM), 0);
        QVERIFY2(served->server->finish(), qPrintable(served->server->out));
        QCOMPARE(served->server->process.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(ui.screenChild(QStringLiteral("connectButton")),
                                 kTransferTimeoutMs);
        QCOMPARE(ui.errorText(), QString());
        QCOMPARE(ui.infoText(), QString());
        QVERIFY(!ui.app.isConnected());
        const auto* message = ui.screenChild<QLabel>(QStringLiteral("connectMessage"));
        QVERIFY(message);
        QVERIFY2(message->text().startsWith(
                     QStringLiteral("The connection to %1 was lost: the server closed the "
                                    "connection (")
                         .arg(address)),
                 qPrintable(message->text()));
        QVERIFY2(message->text().endsWith(QStringLiteral(
                     "): it has stopped, or was started again with a new session key.")),
                 qPrintable(message->text()));
        QCOMPARE(ui.screenChild<QLineEdit>(QStringLiteral("serverAddress"))->text(), address);
        QCOMPARE(ui.screenChild<QLineEdit>(QStringLiteral("sessionKey"))->text(), keyHex);

        // The server is gone for good: connecting again says so and stays on the connect screen.
        QVERIFY(ui.click(QStringLiteral("connectButton")));
        QVERIFY2(ui.errorText().startsWith(QStringLiteral("Connection Failed: ")),
                 qPrintable(ui.errorText()));
        QVERIFY2(ui.errorText().endsWith(QStringLiteral(
                     ": nothing listens there. The server is not running, or this is not its "
                     "tunnel's port.")),
                 qPrintable(ui.errorText()));
        QVERIFY(ui.closeErrorDialog());
        QVERIFY(ui.screenChild(QStringLiteral("connectButton")));
    }

    // The catalogue the stopped server left: no file, and no user but the first administrator.
    void cleanupTestCase() {
        QVERIFY(served);
        const auto users = served->vault.db->GetUsers();
        QVERIFY(users.has_value());
        QCOMPARE(users->size(), std::size_t(1));
        QCOMPARE(users->front().Username, std::string("admin"));
        const auto files = served->vault.db->GetFiles(10, *served->vault.keys);
        QVERIFY(files && files->empty());
    }

  private:
    // Logs in with password, uploads a file, downloads it and deletes it, then closes the
    // window's session as the client does.
    void runScannedSession(const QString& password) {
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("pattern.txt"));
        const QString downloads = local.filePath(QStringLiteral("downloads"));
        QVERIFY(QDir().mkpath(downloads));
        ark::SecretBytes content;
        content.reserve(kClientFilePeriod.size() * 100000);  // several chunks
        for (int i = 0; i < 100000; ++i)
            content.insert(content.end(), kClientFilePeriod.begin(), kClientFilePeriod.end());
        writeUnbuffered(source, content);

        ClientUi ui;
        QVERIFY(enter(ui, QStringLiteral("scanner"), password));
        QVERIFY(ui.trigger(QStringLiteral("uploadAction")));
        ui.picker->answerNext(source);
        QCOMPARE(ui.chooseLevel(), QStringLiteral("Select File"));
        QTRY_COMPARE_WITH_TIMEOUT(ui.infoText(), QStringLiteral("Success: Upload Complete"),
                                  kTransferTimeoutMs);
        QVERIFY(ui.closeInfo());
        QVERIFY(QFile::remove(source));

        QTRY_COMPARE(listedRows(ui).size(), 1);
        QVERIFY(ui.tapRow(QStringLiteral("pattern.txt")));
        QTRY_VERIFY(ui.dialog(QStringLiteral("fileActionsDialog")));
        ui.picker->answerNext(downloads);
        QVERIFY(ui.click(QStringLiteral("downloadToFolderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(ui.infoText(), QStringLiteral("Done: File Saved"),
                                  kTransferTimeoutMs);
        QVERIFY(ui.closeInfo());
        const QString saved = downloads + QStringLiteral("/pattern.txt");
        QVERIFY(readWiped(saved) == content);

        QVERIFY(ui.click(QStringLiteral("deleteFileButton")));
        QVERIFY(ui.answer(QMessageBox::Yes));
        QVERIFY(ui.closeInfo());
        QVERIFY(ui.click(QStringLiteral("closeButton")));
        QTRY_VERIFY(!ui.dialog(QStringLiteral("fileActionsDialog")));
        QVERIFY(QFile::remove(saved));
    }
    static QListWidget* userList(const ClientUi& ui) {
        return ui.screenChild<QListWidget>(QStringLiteral("userList"));
    }
    static QLineEdit* entry(const ClientUi& ui, const QString& name) {
        return ui.screenChild<QLineEdit>(name);
    }
    static QComboBox* combo(const ClientUi& ui, const QString& name) {
        return ui.screenChild<QComboBox>(name);
    }
    // Selects the user's row, which fills the form from the server's last listing.
    [[nodiscard]] static bool select(const ClientUi& ui, const QString& username) {
        const auto found = userList(ui)->findItems(username, Qt::MatchExactly);
        if (found.size() != 1) return false;
        userList(ui)->setCurrentItem(found.front());
        return true;
    }
};

ARK_QTEST_MAIN(ClientScreensTest)
#include "client_screens_test.moc"
