/*
 * Drives the idle lock of the desktop session with synthetic Qt input and checks what is left once
 * it fires: the login screen with its message, and neither keys nor a current user. QtTest calls
 * init and cleanup around each data row, so every row works on a newly opened session. A test
 * brings up a screen first and builds its lock after that. Time then passes in one of two ways: a
 * shortened interval on the real timer, or the member now, which pass moves on before it asks the
 * watch to check.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <memory>

#include "arkwell/app/idle_lock.h"
#include "arkwell/start/login_screen.h"
#include "qtest_suite.h"
#include "test_support.h"
#include "ui_common/ui_thread.h"

using namespace std::chrono_literals;

namespace {

// One piece of input of each kind the lock counts, sent to target.
void sendInput(QWidget* target, QEvent::Type type) {
    // Local to target. Wheel and mouse events carry the global position as well, so it is mapped
    // through the target each time.
    const QPointF at(5, 5);
    switch (type) {
        case QEvent::KeyPress: {
            // Shift alone types no text, so the key counts as input without editing anything.
            // sendEvent delivers before it returns, which is why the events can live on the stack.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
            QApplication::sendEvent(target, &key);
            break;
        }
        case QEvent::Wheel: {
            // No pixel delta and an angle delta of 120, which is one notch of an ordinary wheel.
            QWheelEvent wheel(at, target->mapToGlobal(at), {}, {0, 120}, Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
            break;
        }
        default: {
            // Presses and moves both end here. Neither carries a button, not even the press.
            QMouseEvent mouse(type, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(target, &mouse);
            break;
        }
    }
}

}  // namespace

// The desktop session locks after a time without input. The tests either wait milliseconds for
// the real timer or measure the lock's minutes on a clock of their own that they move on.
class IdleLockTest : public QObject {
    Q_OBJECT

    VaultSession s;
    // Built on the app of s.ui, so it must be gone before s closes; cleanup keeps that order.
    std::unique_ptr<arkwell::IdleLock> lock;
    // Never set back between rows, as QtTest runs them all on one object. The tests count from
    // wherever it stands when a lock is built.
    std::chrono::steady_clock::time_point now{};

    // A lock of the given minutes whose wait is measured by the test's clock.
    void lockOnTestClock(int minutes) {
        lock = std::make_unique<arkwell::IdleLock>(s.ui->app, minutes);
        // The lambda reads the member through this, so a later change of now reaches the watch
        // without setting the clock again.
        lock->watch().setClock([this] { return now; });
    }
    // Moves the test's clock on and lets the lock look at it.
    void pass(std::chrono::steady_clock::duration time) {
        now += time;
        // Asking the watch directly makes it notice an expired wait at once, with no real time
        // spent.
        lock->watch().check();
    }

    // Null while the label is missing or hidden, so QTRY_COMPARE can poll it before the login
    // screen exists.
    [[nodiscard]] QString loginMessage() const {
        const auto* label = s.ui->screenChild<QLabel>(QStringLiteral("loginMessage"));
        return label && label->isVisible() ? label->text() : QString();
    }
    [[nodiscard]] bool onDashboard() const { return s.fileList() != nullptr; }

  private slots:
    void init() { s.open(); }
    void cleanup() {
        lock.reset();
        s.close();
    }

    // One and ten minutes cover the singular and the plural wording of the message.
    void locksAndWipes_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("message");
        QTest::newRow("one") << 1 << QStringLiteral("Locked after 1 minute without use.");
        QTest::newRow("ten") << 10 << QStringLiteral("Locked after 10 minutes without use.");
    }

    // The dialog open over the dashboard goes with it.
    void locksAndWipes() {
        QFETCH(int, minutes);
        QFETCH(QString, message);
        s.vault->storeFile(*s.keys, "payroll.xlsx", "numbers", 5);
        s.logIn("chief", "admin", 10);
        // A QPointer turns null if the lock deletes the model along with the dashboard, so the
        // later check can accept a model that is either gone or empty.
        QPointer<QAbstractItemModel> model = s.fileList()->model();
        QCOMPARE(model->rowCount(), 1);
        // The spy keeps its count after the model is deleted, so a reset just before the deletion
        // is still seen.
        QSignalSpy wiped(model.data(), &QAbstractItemModel::modelReset);
        // No file is ticked here, and the action then opens infoDialog instead of decrypting.
        s.action(QStringLiteral("decryptAction"))->trigger();
        QVERIFY(s.ui->dialog(QStringLiteral("infoDialog")));

        lock = std::make_unique<arkwell::IdleLock>(s.ui->app, minutes);
        // Only the wait shrinks. The message still names the minutes given to the constructor, so
        // the first row locks after 50 ms and says "1 minute".
        lock->setInterval(50ms);
        QTRY_COMPARE(loginMessage(), message);
        QVERIFY(!s.ui->app.Keys.isSet());
        QVERIFY(!s.ui->app.CurrentUser);
        QCOMPARE(wiped.count(), 1);
        QVERIFY(!model || model->rowCount() == 0);
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        QVERIFY(s.ui->screenChild(QStringLiteral("unlockButton")));
    }

    // Four kinds of input in two places give eight rows.
    void inputPostponesTheLock_data() {
        QTest::addColumn<QEvent::Type>("input");
        QTest::addColumn<bool>("inDialog");
        for (const bool inDialog : {false, true}) {
            const char* where = inDialog ? "in a dialog" : "in the window";
            QTest::addRow("key %s", where) << QEvent::KeyPress << inDialog;
            QTest::addRow("mouse press %s", where) << QEvent::MouseButtonPress << inDialog;
            QTest::addRow("mouse move %s", where) << QEvent::MouseMove << inDialog;
            QTest::addRow("wheel %s", where) << QEvent::Wheel << inDialog;
        }
    }

    // Input keeps the session for longer than the wait; the lock comes a whole wait after the
    // last input, not before.
    void inputPostponesTheLock() {
        QFETCH(QEvent::Type, input);
        QFETCH(bool, inDialog);
        s.logIn("chief", "admin", 10);
        if (inDialog) s.action(QStringLiteral("decryptAction"))->trigger();
        // The cast gives both branches one type: a dialog pointer and an item view pointer do not
        // convert to each other.
        QWidget* target = inDialog
                              ? static_cast<QWidget*>(s.ui->dialog(QStringLiteral("infoDialog")))
                              : s.fileList();
        QVERIFY(target);

        lockOnTestClock(10);
        // Three rounds add up to 27 minutes, far beyond the wait of 10, so the session survives
        // only if each input starts the wait again.
        for (int round = 0; round < 3; ++round) {
            pass(9min);
            sendInput(target, input);
        }
        // 9:59 after the last input the session must still be there. The one second added below
        // makes exactly 10:00, so the wait ends on reaching its length, not after passing it.
        pass(9min + 59s);
        QVERIFY(onDashboard());
        QVERIFY(s.ui->app.Keys.isSet());
        pass(1s);
        QTRY_COMPARE(loginMessage(), QStringLiteral("Locked after 10 minutes without use."));
        QVERIFY(!s.ui->app.Keys.isSet());
    }

    // The column reports is how many times the watch is expected to signal idle.
    void doesNotLock_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("reports");
        QTest::newRow("zero minutes") << 0 << true << 0;
        QTest::newRow("before a login") << 10 << false << 1;
    }

    // An hour passes without input, and nothing changes: a zero wait never ends, and the end
    // of one before a login finds no session to lock.
    void doesNotLock() {
        QFETCH(int, minutes);
        QFETCH(bool, loggedIn);
        QFETCH(int, reports);
        if (loggedIn) {
            s.logIn("chief", "admin", 10);
        } else {
            arkwell::ShowLogin(s.ui->app);
        }
        lockOnTestClock(minutes);
        QSignalSpy idle(&lock->watch(), &ui::IdleWatch::idle);
        pass(1h);
        // Runs whatever the signal may have queued; without this a lock that comes late would go
        // unnoticed by the checks below.
        QCoreApplication::processEvents();
        // One jump of an hour over a wait of 10 minutes gives a single report, not six.
        QCOMPARE(idle.count(), reports);
        QCOMPARE(onDashboard(), loggedIn);
        QCOMPARE(s.ui->app.Keys.isSet(), loggedIn);
        QCOMPARE(loginMessage(), QString());
    }

    void decryptFinishingAfterTheLockShowsNothing_data() {
        QTest::addColumn<bool>("batch");
        QTest::newRow("ticked files") << true;
        QTest::newRow("one file from its action dialog") << false;
    }

    // The work goes on in the background after the lock; its end shows nothing to whoever
    // stands at the login screen.
    void decryptFinishingAfterTheLockShowsNothing() {
        QFETCH(bool, batch);
        // 30 files of 512 KiB make 15 MiB, the single one is 32 MiB: sizes that give the work time
        // to be still running when the lock comes.
        const int files = batch ? 30 : 1;
        for (int i = 0; i < files; ++i) {
            s.vault->storeFile(*s.keys, QStringLiteral("f%1.bin").arg(i).toStdString(),
                               randomBytes(batch ? 512 * 1024 : 32 * 1024 * 1024), 5);
        }
        const QString out = s.vault->path(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        s.logIn("chief", "admin", 10);
        QAbstractItemView* list = s.fileList();
        // The folder answer has to be in place before the action asks for it.
        s.ui->picker->answerNext(out);
        if (batch) {
            // Ticks each row through the model, which is why the loading text speaks of 30 files.
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                list->model()->setData(list->model()->index(row, 0), Qt::Checked,
                                       Qt::CheckStateRole);
            }
            s.action(QStringLiteral("decryptAction"))->trigger();
            QCOMPARE(s.ui->loadingText(), QStringLiteral("Decrypting 30 files..."));
        } else {
            // visualRect is in viewport coordinates, so the click goes to the viewport, not to the
            // list itself.
            const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QVERIFY(s.ui->clickIn(QStringLiteral("actionDialog"),
                                  QStringLiteral("decryptToFolderButton")));
            QCOMPARE(s.ui->loadingText(), QStringLiteral("Decrypting..."));
        }

        lock = std::make_unique<arkwell::IdleLock>(s.ui->app, 10);
        lock->setInterval(1ms);
        QTRY_COMPARE(loginMessage(), QStringLiteral("Locked after 10 minutes without use."));
        QVERIFY(s.ui->loadingText().isNull());
        QVERIFY(!s.ui->dialog(QStringLiteral("actionDialog")));
        // First the work ends, then the events it posted to this thread are handled. Checking any
        // earlier could pass just because the result had not arrived yet.
        QVERIFY(ui::waitForBackgroundWork(QDeadlineTimer(kTaskTimeoutMs)));
        QCoreApplication::processEvents();
        QVERIFY(!s.ui->dialog(QStringLiteral("infoDialog")));
        QVERIFY(s.ui->errorText().isNull());
        QCOMPARE(loginMessage(), QStringLiteral("Locked after 10 minutes without use."));
    }
};

ARK_QTEST_MAIN(IdleLockTest)
#include "idle_lock_test.moc"
