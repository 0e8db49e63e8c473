/*
 * Downloads files through the browser window into a temporary folder and compares what lands there
 * with what the vault holds. Each function stores its files before logging in, so that the
 * browser's list has them, and queues the folder answer before pressing the button that asks for
 * it. Transfers run in the background, so results are awaited through dialogs or the folder
 * listing. Files stay in the vault for later functions, while the window and the local folder are
 * new each time.
 */
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "qtest_suite.h"
#include "remote_vault.h"
#include "shared_folder.h"
#include "task_gate.h"

// Single and batch downloads into a folder, against a real tunnel.
class DownloadsTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void singleDownloadSavesTheFile() {
        // Two chunks and a bit, so that the progress and the joining of chunks are exercised.
        const QByteArray content = QByteArray(2 * 65536 + 7, 'a') + "end";
        vault_->storeFile(QStringLiteral("report.pdf"), content, 5);
        QVERIFY(enter(QStringLiteral("viewer")));
        downloadByActions(QStringLiteral("report.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Done: File Saved"),
                                  kTransferTimeoutMs);
        QCOMPARE(readFile(QStringLiteral("report.pdf")), content);
        // The listing includes hidden files, so this also shows that no partial file was left
        // behind.
        QCOMPARE(folderEntries(), QStringList{"report.pdf"});
        QVERIFY(!ui_->dialog(QStringLiteral("transferDialog")));
    }

    void refusedDownloadShowsTheServersError() {
        // The id is kept because the level is changed later by id, behind the back of a browser
        // that has already listed the file.
        const std::int64_t id = vault_->storeFile(QStringLiteral("raised.txt"), "secret", 5);
        QVERIFY(enter(QStringLiteral("viewer")));
        // Listed at 5, then raised out of the viewer's reach.
        vault_->setFileLevel(id, 10);
        downloadByActions(QStringLiteral("raised.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->errorText(), QStringLiteral("Access Denied"),
                                  kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        // A refusal must not leave an empty or partial file under the chosen name.
        QCOMPARE(folderEntries(), QStringList());
        QVERIFY(!ui_->dialog(QStringLiteral("transferDialog")));
    }

    // The kernel's rule for shared folders such as /tmp: a link another user planted there is
    // not followed, so no one can make the download land on a file of the user's choosing.
    void anotherUsersLinkInASharedFolderIsRefused() {
        namespace shared = ark::testing::shared_folder;
        // Planting a link as another user needs rights that an ordinary test run lacks, so the
        // test is skipped then and does not fail.
        if (!shared::canPlantOthersLinks()) QSKIP(shared::kNeedsRoot);
        vault_->storeFile(QStringLiteral("report.pdf"), "secret", 5);
        const QString folder = local_->filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(folder));
        // The folder must exist before it is made shared, and the link is planted after that, as
        // another user would do it.
        shared::makeShared(folder.toStdString());
        const QString link = folder + QStringLiteral("/report.pdf");
        // The link's target does not exist, so following the link would create planted.pdf in the
        // test's own folder, where the check of folderEntries() below would find it.
        QVERIFY(shared::plantLink(local_->filePath(QStringLiteral("planted.pdf")).toStdString(),
                                  link.toStdString(), shared::kOtherUser));
        QVERIFY(enter(QStringLiteral("viewer")));
        downloadByActions(QStringLiteral("report.pdf"), folder);
        QTRY_COMPARE_WITH_TIMEOUT(ui_->errorText(),
                                  link + QStringLiteral(" is a link owned by another user in a "
                                                        "shared folder; refused. Choose another "
                                                        "folder or remove the link."),
                                  kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        QCOMPARE(folderEntries(), QStringList());
        // QDir::System is needed because Qt leaves out a link with a missing target otherwise. The
        // link must still be there: the client refuses it and does not remove it.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList{"report.pdf"});
        QVERIFY(!ui_->dialog(QStringLiteral("transferDialog")));
    }

    void batchSkipsARefusedFileAndClearsTheTicks() {
        vault_->storeFile(QStringLiteral("one.txt"), "1", 5);
        const std::int64_t refused = vault_->storeFile(QStringLiteral("two.txt"), "2", 5);
        vault_->storeFile(QStringLiteral("three.txt"), "3", 5);
        QVERIFY(enter(QStringLiteral("viewer")));
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
            QVERIFY(ui_->tickRow(QString::fromLatin1(name)));
        }
        // The level is raised after the ticking, so the file is still part of the batch and the
        // refusal comes during the transfer.
        vault_->setFileLevel(refused, 10);
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        // The first number counts the files saved and the second the files ticked. The refused one
        // in the middle must not stop the one after it.
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(),
                                  QStringLiteral("Batch Complete: Downloaded 2/3 files."),
                                  kTransferTimeoutMs);
        QCOMPARE(folderEntries(), QStringList({"one.txt", "three.txt"}));
        QCOMPARE(readFile(QStringLiteral("three.txt")), QByteArray("3"));
        client::FileListModel* model = ui_->files();
        // The set of ticked ids and the check state of each row are looked at separately, since
        // the rows are what the user sees.
        QVERIFY(model->tickedIds().empty());
        for (int row = 0; row < model->rowCount(); ++row) {
            QCOMPARE(model->index(row).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        }
    }

    // Two ticked files of one name both arrive; a file that was in the folder before is replaced.
    void batchNumbersSameNamedFiles() {
        // The folder part of a stored name is dropped when saving, so both files want to be
        // same.txt and one of them has to take a number.
        vault_->storeFile(QStringLiteral("x/same.txt"), "one", 5);
        vault_->storeFile(QStringLiteral("same.txt"), "two", 5);
        // This older file must not count as a clash: if it did, the two downloads would be
        // numbered around it and three files would remain.
        QFile before(local_->filePath(QStringLiteral("same.txt")));
        QVERIFY(before.open(QIODevice::WriteOnly));
        before.write("there before");
        before.close();
        QVERIFY(enter(QStringLiteral("viewer")));
        QVERIFY(ui_->tickRow(QStringLiteral("x/same.txt")));
        QVERIFY(ui_->tickRow(QStringLiteral("same.txt")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(),
                                  QStringLiteral("Batch Complete: Downloaded 2/2 files."),
                                  kTransferTimeoutMs);
        QCOMPARE(folderEntries(), QStringList({"same (2).txt", "same.txt"}));
        // Either download may finish first and get the plain name, so the contents are sorted and
        // compared as a set. The text "there before" must be gone.
        QStringList contents{readFile(QStringLiteral("same.txt")),
                             readFile(QStringLiteral("same (2).txt"))};
        contents.sort();
        QCOMPARE(contents, QStringList({"one", "two"}));
    }

    void singleDownloadDoesNotWaitForABatch() {
        vault_->storeFile(QStringLiteral("one.txt"), "1", 5);
        vault_->storeFile(QStringLiteral("two.txt"), "2", 5);
        vault_->storeFile(QStringLiteral("single.txt"), "single", 5);
        QVERIFY(enter(QStringLiteral("viewer")));
        TaskGate gate;
        // With every batch worker held at the gate, the batch started below cannot make progress,
        // and a single download that needed one of those workers would time out.
        QVERIFY(holdEveryBatchWorker(gate, kTransferTimeoutMs));
        QVERIFY(ui_->tickRow(QStringLiteral("one.txt")));
        QVERIFY(ui_->tickRow(QStringLiteral("two.txt")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->trigger(QStringLiteral("downloadAction")));

        QVERIFY(ui_->tapRow(QStringLiteral("single.txt")));
        QTRY_VERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
        ui_->picker->answerNext(local_->path());
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Done: File Saved"),
                                  kTransferTimeoutMs);
        // The single file has arrived while neither batch file has even a hidden partial file, so
        // the batch was really waiting.
        QCOMPARE(folderEntries(), QStringList{"single.txt"});

        // The gate is opened only after the check above, as the batch files could appear at any
        // time from here on.
        gate.open();
        // A download in progress shows as a hidden file beside its name until it is complete.
        const QStringList all{"one.txt", "single.txt", "two.txt"};
        // A hidden partial file would make the listing differ, so once the three names match, the
        // contents can be read as complete.
        QTRY_COMPARE_WITH_TIMEOUT(folderEntries(), all, kTransferTimeoutMs);
        QCOMPARE(readFile(QStringLiteral("two.txt")), QByteArray("2"));
    }

  private:
    // Taps the row, presses "Download to Folder..." and picks the test's folder.
    void downloadByActions(const QString& name) { downloadByActions(name, local_->path()); }

    // A failed check in here ends just this helper and marks the test as failed; the calling
    // function goes on with its next line.
    void downloadByActions(const QString& name, const QString& folder) {
        QVERIFY(ui_->tapRow(name));
        QTRY_VERIFY(ui_->dialog(QStringLiteral("fileActionsDialog")));
        // The answer has to be waiting before the click, because the click is what makes the
        // client ask for a folder.
        ui_->picker->answerNext(folder);
        QVERIFY(ui_->click(QStringLiteral("downloadToFolderButton")));
        // The picker must have been asked exactly once, and for a folder rather than a file.
        QCOMPARE(ui_->picker->requests(), QStringList{"folder"});
    }

    [[nodiscard]] QStringList folderEntries() const {
        // Subfolders are left out, and hidden files are included so that unfinished downloads
        // show. Sorting by name lets callers compare against a fixed list.
        return QDir(local_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    [[nodiscard]] QByteArray readFile(const QString& name) const {
        QFile file(local_->filePath(name));
        // The marker text keeps a file that cannot be opened apart from one that is empty, and it
        // shows up in the failure message.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

ARK_QTEST_MAIN(DownloadsTest)
#include "downloads_test.moc"
