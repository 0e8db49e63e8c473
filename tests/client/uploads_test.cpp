#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "client/file_list_model.h"
#include "client_test_case.h"
#include "client_ui.h"
#include "remote_vault.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

}  // namespace

// Drop and toolbar uploads, against a real tunnel.
class UploadsTest : public ClientTestCase {
    Q_OBJECT

  private slots:
    void droppedFolderUploadsEveryNestedFile() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("drop/a.txt"), "first");
        writeFile(local_->filePath("drop/sub/b.txt"), "second");
        writeFile(local_->filePath("drop/sub/deeper/c.txt"), QByteArray(65537, 'c'));
        drop({local_->filePath("drop")});
        QCOMPARE(ui_->question(), QStringLiteral("Batch Upload: Upload 3 files?"));
        QVERIFY(ui_->answer(QMessageBox::Yes));
        chooseLevel(QStringLiteral("Public (1)"), QStringLiteral("Start Upload"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Success: Batch Upload Complete"),
                                  kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("a.txt")), QByteArray("first"));
        QCOMPARE(stored(QStringLiteral("b.txt")), QByteArray("second"));
        QCOMPARE(stored(QStringLiteral("c.txt")), QByteArray(65537, 'c'));
        QCOMPARE(levelOf(QStringLiteral("c.txt")), 1);
        // The browser is built afresh and lists them.
        QTRY_VERIFY(ui_->files() && ui_->files()->rowCount() >= 3);
    }

    void droppedEmptyFolderAsksNothing() {
        QVERIFY(enter(QStringLiteral("viewer")));
        QVERIFY(QDir().mkpath(local_->filePath("empty/inner")));
        drop({local_->filePath("empty")});
        QCOMPARE(ui_->question(), QString());
        QVERIFY(!ui_->dialog(QStringLiteral("levelDialog")));
    }

    void declinedBatchSendsNothing() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("declined.txt"), "no");
        drop({local_->filePath("declined.txt")});
        QCOMPARE(ui_->question(), QStringLiteral("Batch Upload: Upload 1 files?"));
        QVERIFY(ui_->answer(QMessageBox::No));
        QVERIFY(!ui_->dialog(QStringLiteral("levelDialog")));
        QCOMPARE(levelOf(QStringLiteral("declined.txt")), -1);
    }

    void toolbarUploadAtTheDefaultLevel() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("single.bin"), QByteArray());
        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        ui_->picker->answerNext(local_->filePath("single.bin"));
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_COMPARE_WITH_TIMEOUT(ui_->infoText(), QStringLiteral("Success: Upload Complete"),
                                  kTransferTimeoutMs);
        QCOMPARE(stored(QStringLiteral("single.bin")), QByteArray());
        QCOMPARE(levelOf(QStringLiteral("single.bin")), 5);
    }

    void failedUploadsAreShownAsErrors() {
        QVERIFY(enter(QStringLiteral("viewer")));
        writeFile(local_->filePath("fails/x.txt"), "x");
        writeFile(local_->filePath("fails/y.txt"), "y");
        vault_->hideStorage();
        drop({local_->filePath("fails")});
        QVERIFY(ui_->answer(QMessageBox::Yes));
        chooseLevel(QString(), QStringLiteral("Start Upload"));
        QTRY_COMPARE_WITH_TIMEOUT(
            ui_->errorText(), QStringLiteral("2 of 2 files failed to upload."), kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        QVERIFY(ui_->closeErrorDialog());

        QVERIFY(ui_->trigger(QStringLiteral("uploadAction")));
        ui_->picker->answerNext(local_->filePath("fails/x.txt"));
        chooseLevel(QString(), QStringLiteral("Select File"));
        QTRY_VERIFY_WITH_TIMEOUT(!ui_->errorText().isEmpty(), kTransferTimeoutMs);
        QCOMPARE(ui_->infoText(), QString());
        vault_->restoreStorage();
        QCOMPARE(levelOf(QStringLiteral("x.txt")), -1);
    }

  private:
    void drop(const QStringList& paths) {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        mime->setUrls(urls);
        const QPointF at(ui_->window.width() / 2.0, ui_->window.height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&ui_->window, &enter);
        QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&ui_->window, &dropped);
        delete mime;
    }

    // Picks label (none: leaves the preselection) in the level dialog and presses accept.
    void chooseLevel(const QString& label, const QString& accept) {
        QTRY_VERIFY(ui_->dialog(QStringLiteral("levelDialog")));
        auto* levels = ui_->visible<QComboBox>(QStringLiteral("levelSelect"));
        QVERIFY(levels);
        QCOMPARE(levels->currentText(), QStringLiteral("Internal (5)"));
        QCOMPARE(ui_->chooseLevel(label), accept);
    }

    // The clear content of the catalogue entry with this name.
    [[nodiscard]] QByteArray stored(const QString& name) {
        for (const ark::FileRecord& file : vault_->files()) {
            if (QString::fromStdString(file.OriginalName) == name) return vault_->content(file);
        }
        return "<not stored>";
    }

    // -1 when nothing of that name is catalogued.
    [[nodiscard]] std::int64_t levelOf(const QString& name) {
        for (const ark::FileRecord& file : vault_->files()) {
            if (QString::fromStdString(file.OriginalName) == name) return file.MinAccessLevel;
        }
        return -1;
    }
};

QTEST_MAIN(UploadsTest)
#include "uploads_test.moc"
