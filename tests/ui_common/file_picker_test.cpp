/*
 * Drives the real picker through dialogs that do not block: a test asks, finds the visible
 * QFileDialog among the children of parent, checks how it was set up, then rejects or accepts it
 * in code. The answer comes back through a callback, which answers() records and the other two
 * tests ignore. The tests share parent and picker, so each closes its dialog before the next one
 * looks for its own.
 */
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include "qtest_suite.h"
#include "ui_common/file_picker.h"

// The real picker: each question opens a QFileDialog and hands back exactly one answer.
class FilePickerTest : public QObject {
    Q_OBJECT

    QWidget parent;
    ui::QtFilePicker picker;
    QTemporaryDir dir;

    [[nodiscard]] QFileDialog* openDialog() const {
        const auto dialogs = parent.findChildren<QFileDialog*>();
        // A closed dialog can stay a child of parent until it is deleted, so being visible, not
        // merely existing, marks the one just opened.
        for (QFileDialog* dialog : dialogs) {
            if (dialog->isVisible()) return dialog;
        }
        return nullptr;
    }

    using Ask = void (ui::QtFilePicker::*)(QWidget*, const ui::PickerStart&, ui::FilePicker::Done);

  private slots:
    void initTestCase() { parent.show(); }

    void answers_data() {
        QTest::addColumn<Ask>("ask");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("acceptMode");
        QTest::newRow("open file")
            << Ask(&ui::QtFilePicker::openFile) << int(QFileDialog::ExistingFile)
            << int(QFileDialog::AcceptOpen);
        QTest::newRow("save file") << Ask(&ui::QtFilePicker::saveFile) << int(QFileDialog::AnyFile)
                                   << int(QFileDialog::AcceptSave);
        QTest::newRow("folder") << Ask(&ui::QtFilePicker::openFolder) << int(QFileDialog::Directory)
                                << int(QFileDialog::AcceptOpen);
    }

    void answers() {
        QFETCH(Ask, ask);
        QFETCH(int, fileMode);
        QFETCH(int, acceptMode);

        // Collects the answers to both questions below. Its size matters as much as its content:
        // one entry after the reject and two after the accept, so a question answered twice fails
        // the comparison.
        QList<std::optional<QString>> answers;
        const auto record = [&answers](std::optional<QString> path) { answers << path; };

        (picker.*ask)(&parent, {}, record);
        QFileDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(int(dialog->fileMode()), fileMode);
        QCOMPARE(int(dialog->acceptMode()), acceptMode);
        QVERIFY(dialog->isModal());
        dialog->reject();
        // Compared without waiting, so the picker has to deliver a cancel before reject() returns.
        QCOMPARE(answers, QList<std::optional<QString>>{std::nullopt});

        // A fresh name per row: saving over an existing file would ask to replace it.
        const QString chosen =
            fileMode == QFileDialog::Directory
                ? dir.path()
                : dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".bin");
        // In ExistingFile mode the dialog refuses a path that does not exist, so the file is
        // created first; leaving this block closes it.
        if (fileMode == QFileDialog::ExistingFile) {
            QFile file(chosen);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        (picker.*ask)(&parent, {}, record);
        dialog = openDialog();
        QVERIFY(dialog);
        dialog->setDirectory(dir.path());
        // A folder question needs no selection: the directory set above is itself the expected
        // answer.
        if (fileMode != QFileDialog::Directory) dialog->selectFile(chosen);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides accept()
        // Runs the event loop until the second answer arrives, so an accept may be delivered later
        // than the call.
        QTRY_COMPARE(answers.size(), 2);
        QCOMPARE(answers.last(), std::optional<QString>(chosen));
    }

    void saveOpensInTheStartFolder() {
        picker.saveFile(&parent, {.folder = dir.path()}, [](std::optional<QString>) {});
        QFileDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        dialog->reject();
    }

    // The folder, the proposed name and the filter a screen asks for are what the dialog shows.
    void opensWhereAsked_data() {
        QTest::addColumn<Ask>("ask");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("nameFilter");
        QTest::newRow("save with a name and a filter")
            << Ask(&ui::QtFilePicker::saveFile) << "arkwell-audit-2027-01-02.csv"
            << "CSV files (*.csv)";
        QTest::newRow("folder") << Ask(&ui::QtFilePicker::openFolder) << ""
                                << "";
    }

    void opensWhereAsked() {
        QFETCH(Ask, ask);
        QFETCH(QString, fileName);
        QFETCH(QString, nameFilter);
        QTemporaryDir start;
        QVERIFY(start.isValid());
        const ui::PickerStart asked{start.path(), fileName, nameFilter};
        (picker.*ask)(&parent, asked, [](std::optional<QString>) {});
        QFileDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir(start.path()).absolutePath());
        if (!nameFilter.isEmpty()) QCOMPARE(dialog->nameFilters(), QStringList{nameFilter});
        if (!fileName.isEmpty()) {
            // The dialog reports absolute paths, so a proposed "a.csv" in /tmp/x is expected as
            // /tmp/x/a.csv.
            QCOMPARE(dialog->selectedFiles(), QStringList{start.filePath(fileName)});
        }
        dialog->reject();
    }
};

ARK_QTEST_MAIN(FilePickerTest)
#include "file_picker_test.moc"
