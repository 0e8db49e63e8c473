/*
 * Checks the application object and its main window below the level of a login: what clearing the
 * session takes away, how the loading dialog behaves, how work reaches the UI thread and how the
 * menu leads to both modes and back. One test vault serves the whole suite, while init builds a
 * new window and app on its database for each test and cleanup drops them. Session state is
 * therefore set by hand where a test needs it.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <thread>

#include "arkwell/start/main_menu.h"
#include "core/crypto/crypto.h"
#include "qtest_suite.h"
#include "test_support.h"

class VaultAppTest : public QObject {
    Q_OBJECT

    TestVault vault;
    // Declared after vault, whose database it uses, so it is also destroyed first.
    std::unique_ptr<TestUi> ui;

    // Looked up anew on each call, because every return to the menu builds another combo box and
    // an older pointer would be stale.
    [[nodiscard]] QComboBox* modeSelect() const {
        return ui->screenChild<QComboBox>(QStringLiteral("modeSelect"));
    }

    // Returns whether the window accepted the drag. As in a real drag, no drop follows a refused
    // one. The file is only named in the URL and not created here.
    [[nodiscard]] bool dropFile() {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(vault.path(QStringLiteral("dropped.txt")))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(&ui->window, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&ui->window, &drop);
        return true;
    }

  private slots:
    void init() { ui = std::make_unique<TestUi>(vault.db()); }
    void cleanup() { ui.reset(); }

    void mainWindow() {
        QCOMPARE(ui->window.windowTitle(), QStringLiteral("Corvane Vault 5.0.0-Refactored"));
        // 1000 x 680 where the screen has room for it, and never below the minimum size.
        const QSize screen = ui->window.screen()->availableGeometry().size();
        // The order matters, as the minimum has the last word. On a screen with 1280 x 600 free,
        // boundedTo gives 1000 x 600, and expandedTo then raises any side still below the minimum.
        QCOMPARE(ui->window.size(),
                 QSize(1000, 680).boundedTo(screen).expandedTo(arkwell::MainWindow::kMinimumSize));
        QCOMPARE(ui->window.minimumSize(), arkwell::MainWindow::kMinimumSize);
    }

    void clearMemoryWithoutASessionOnlyForgets() {
        ui->app.ClearMemory();
        QVERIFY(!ui->app.Keys.isSet());
        QVERIFY(!ui->app.CurrentUser.has_value());
    }

    void clearMemoryLetsAUnitInFlightFinishButStartsNoNewOne() {
        const auto keys = ark::MasterKeyOnly(ark::GenerateSecretBytes(ark::kKeySize));
        ui->app.Keys.set(keys);
        ui->app.CurrentUser = ark::User{"someone", "viewer", 5};
        // Taken before the clearing, as a unit of work already running would hold it.
        const arkwell::SessionKeysHolder::Snapshot inFlight = ui->app.Keys.snapshot();
        QVERIFY(inFlight);

        ui->app.ClearMemory();
        QVERIFY(!ui->app.Keys.isSet());
        QVERIFY(!ui->app.Keys.snapshot());
        QVERIFY(!ui->app.CurrentUser.has_value());
        // The old snapshot still equals the keys that were set, although the holder hands out
        // nothing any more.
        QCOMPARE(inFlight, keys);
    }

    void clearMemoryRemovesTheDropHandler() {
        QStringList received;
        ui->window.setDropHandler([&](const QStringList& paths) { received = paths; });
        // Shows first that the handler takes a drop, so that the refusal further down can only
        // come from ClearMemory.
        QVERIFY(dropFile());
        QCOMPARE(received, QStringList{vault.path(QStringLiteral("dropped.txt"))});

        ui->app.ClearMemory();
        received.clear();
        QVERIFY(!dropFile());
        QVERIFY(received.isEmpty());
    }

    void loadingDialogIsModalAndOnlyHideClosesIt() {
        const auto hide = ui->app.ShowLoading(QStringLiteral("Working..."));
        QDialog* loading = ui->dialog(QStringLiteral("loadingDialog"));
        QVERIFY(loading);
        QVERIFY(loading->isModal());
        QVERIFY(loading->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(ui->loadingText(), QStringLiteral("Working..."));
        const auto* bar = loading->findChild<QProgressBar*>();
        // With minimum and maximum both 0, QProgressBar shows a busy indicator instead of a
        // percentage.
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(loading->findChildren<QAbstractButton*>().isEmpty());

        // Escape closes an ordinary QDialog, so this one has to hold out against it.
        QTest::keyClick(loading, Qt::Key_Escape);
        QVERIFY(ui->dialog(QStringLiteral("loadingDialog")));
        hide();
        QVERIFY(!ui->dialog(QStringLiteral("loadingDialog")));
        hide();  // a second call is harmless
    }

    void runOnUIRunsOnTheUIThreadLater() {
        Qt::HANDLE ranOn = nullptr;
        std::thread task(
            [&] { ui->app.runOnUI([&ranOn] { ranOn = QThread::currentThreadId(); }); });
        task.join();
        // The task has ended, but its callback waits for this thread's event loop, which has not
        // run yet. QTRY_VERIFY then runs it.
        QVERIFY(ranOn == nullptr);
        QTRY_VERIFY(ranOn != nullptr);
        QCOMPARE(ranOn, QThread::currentThreadId());
    }

    void menuStartsEmptyAndLeadsToBothModes() {
        arkwell::showMainMenu(ui->app);
        QComboBox* mode = modeSelect();
        QCOMPARE(mode->count(), 2);
        QCOMPARE(mode->itemText(0), QStringLiteral("Desktop GUI"));
        QCOMPARE(mode->itemText(1), QStringLiteral("Ostrel Server"));
        // With nothing selected, picking either entry is a change of index and is signalled; had
        // entry 0 been preselected, setting it again would signal nothing.
        QCOMPARE(mode->currentIndex(), -1);
        QCOMPARE(mode->placeholderText(), QStringLiteral("Select Operation Mode"));
        const auto* title = ui->window.centralWidget()->findChild<QLabel*>();
        QCOMPARE(title->text(), QStringLiteral("CORVANE VAULT"));
        QVERIFY(title->font().bold());

        // Picking the same mode twice works: each return builds a fresh menu.
        for (int round = 0; round < 2; ++round) {
            modeSelect()->setCurrentIndex(0);
            QVERIFY(ui->screenChild(QStringLiteral("loginUsername")));
            QVERIFY(ui->click(QStringLiteral("backToMenuButton")));
            QCOMPARE(modeSelect()->currentIndex(), -1);
        }

        modeSelect()->setCurrentIndex(1);
        QVERIFY(ui->screenChild(QStringLiteral("backToMainMenuButton")));
        QVERIFY(ui->click(QStringLiteral("backToMainMenuButton")));
        // The console stops its services off the UI thread, then shows the menu.
        QTRY_VERIFY_WITH_TIMEOUT(ui->screenChild(QStringLiteral("modeSelect")), kTaskTimeoutMs);
        QCOMPARE(modeSelect()->currentIndex(), -1);
    }
};

ARK_QTEST_MAIN(VaultAppTest)
#include "vault_app_test.moc"
