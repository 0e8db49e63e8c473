/*
 * Plays the user for the client's tests: it runs the real window with a scripted file picker and
 * finds widgets by object name to type, click, tap and drop. A missing entry, Connect button or
 * Login button ends the process, while helpers such as trigger and answer return false so that a
 * test can check for absence. Rows are looked up in the view's own model, in the order shown, and
 * files() gives the source model behind it.
 */
#include "client_ui.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "client/connect_screen.h"
#include "client/file_list_model.h"
#include "protocol/tunnel_client.h"
#include "ui_common/file_roles.h"
#include "ui_common/ui_thread.h"

QString useTemporarySettings() {
    // The initializer runs once, and later calls return the same folder. The directory object is
    // static too, so the folder stays until the process ends. Names and path are set before any
    // settings are opened, because setPath does not affect a QSettings that already exists.
    static const QString folder = [] {
        static QTemporaryDir dir;
        if (!dir.isValid()) qFatal("no temporary folder for the settings");
        client::nameApplication();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        return dir.path();
    }();
    return folder;
}

// Members are built in the order declared, so picker exists before app takes ownership of it. The
// raw pointer remains for the tests and is good as long as app is. Being declared last, app is
// destroyed before the window it refers to.
ClientUi::ClientUi()
    : WindowProbe(window),
      picker(new ScriptedFilePicker),
      app(*qApp, window, std::unique_ptr<ui::FilePicker>(picker)) {
    // Test classes clear QSettings right after making a window and rely on the redirection done
    // here.
    useTemporarySettings();
    client::showConnect(app);
    window.show();
}

ClientUi::~ClientUi() {
    // Background work may still be using the connection, so it finishes before the hang-up. The
    // last pass delivers events already queued while window and app still exist.
    ui::waitForBackgroundWork();
    if (app.isConnected()) app.Tunnel().hangUp();
    QCoreApplication::processEvents();
}

namespace {

void typeInto(QLineEdit* entry, const QString& text) {
    // Ends the process, because returning quietly would let the test go on against the wrong
    // screen.
    if (!entry) qFatal("no such entry on this screen");
    entry->setText(text);
}

QMessageBox* visibleBox(const WindowProbe& probe, const QString& name) {
    return probe.dialog<QMessageBox>(name);
}

}  // namespace

void ClientUi::connectTo(const QString& address, const QString& key) {
    typeInto(screenChild<QLineEdit>(QStringLiteral("serverAddress")), address);
    typeInto(screenChild<QLineEdit>(QStringLiteral("sessionKey")), key);
    if (!click(QStringLiteral("connectButton"))) qFatal("no Connect button");
}

void ClientUi::logIn(const QString& username, const QString& password) {
    typeInto(screenChild<QLineEdit>(QStringLiteral("loginUsername")), username);
    typeInto(screenChild<QLineEdit>(QStringLiteral("loginPassword")), password);
    if (!click(QStringLiteral("loginButton"))) qFatal("no Login button");
}

bool ClientUi::enter(const QString& address, const QString& key, const QString& username,
                     const QString& password) {
    connectTo(address, key);
    // Typed at once without polling, so the login screen has to be up when the click on Connect
    // returns.
    logIn(username, password);
    QCoreApplication::processEvents();
    return files() != nullptr;
}

QString ClientUi::infoText() const {
    const QMessageBox* box = visibleBox(*this, QStringLiteral("infoDialog"));
    return box ? box->windowTitle() + QStringLiteral(": ") + box->text() : QString();
}

bool ClientUi::closeInfo() {
    QMessageBox* box = visibleBox(*this, QStringLiteral("infoDialog"));
    if (!box) return false;
    box->button(QMessageBox::Ok)->click();
    return true;
}

QString ClientUi::question() const {
    const QMessageBox* box = visibleBox(*this, QStringLiteral("confirmDialog"));
    return box ? box->windowTitle() + QStringLiteral(": ") + box->text() : QString();
}

bool ClientUi::answer(QMessageBox::StandardButton button) {
    QMessageBox* box = visibleBox(*this, QStringLiteral("confirmDialog"));
    if (!box) return false;
    // The button must be one the box has: QMessageBox::button returns null for any other.
    box->button(button)->click();
    return true;
}

client::FileListModel* ClientUi::files() const {
    const auto* list = screenChild<QListView>(QStringLiteral("fileList"));
    // The view shows a sorting proxy. Row numbers in the returned source model can therefore
    // differ from those on screen.
    const auto* shown = list ? qobject_cast<QSortFilterProxyModel*>(list->model()) : nullptr;
    return shown ? qobject_cast<client::FileListModel*>(shown->sourceModel()) : nullptr;
}

QModelIndex ClientUi::rowOf(const QString& originalName) const {
    const auto* list = screenChild<QListView>(QStringLiteral("fileList"));
    const QAbstractItemModel* shown = list ? list->model() : nullptr;
    // Walks the proxy, since the view accepts only indexes of its own model. The name must match
    // exactly, and of two equal names the first one shown is taken.
    for (int row = 0; shown && row < shown->rowCount(); ++row) {
        const QModelIndex index = shown->index(row, 0);
        if (index.data(ui::FileNameRole).toString() == originalName) return index;
    }
    return {};
}

bool ClientUi::tapRow(const QString& originalName) {
    const QModelIndex index = rowOf(originalName);
    auto* list = screenChild<QListView>(QStringLiteral("fileList"));
    if (!index.isValid() || !list) return false;
    // Comes before visualRect, which gives no usable rectangle for a row outside the visible part.
    list->scrollTo(index);
    // Right of the tick box, on the name.
    const QRect row = list->visualRect(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(row.left() + 80, row.center().y()));
    return true;
}

bool ClientUi::tickRow(const QString& originalName) {
    const QModelIndex index = rowOf(originalName);
    auto* list = screenChild<QListView>(QStringLiteral("fileList"));
    if (!index.isValid() || !list) return false;
    list->setFocus();
    list->setCurrentIndex(index);
    QTest::keyClick(list, Qt::Key_Space);
    return true;
}

bool ClientUi::trigger(const QString& actionName) {
    auto* action = window.centralWidget()->findChild<QAction*>(actionName);
    if (!action) return false;
    action->trigger();
    return true;
}

void ClientUi::dropOnWindow(const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    // A drop is preceded by a drag entering the window, so both events are sent with the same
    // data. sendEvent returns after the handlers have run, which lets mime live on the stack.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&window, &dropped);
}

QString ClientUi::chooseLevel(const QString& label) {
    QDialog* levelDialog = dialog(QStringLiteral("levelDialog"));
    auto* levels =
        levelDialog ? levelDialog->findChild<QComboBox*>(QStringLiteral("levelSelect")) : nullptr;
    auto* accept = levelDialog
                       ? levelDialog->findChild<QPushButton*>(QStringLiteral("levelAcceptButton"))
                       : nullptr;
    if (!levels || !accept) return {};
    // Tests for null and not for empty, so that the default argument leaves the preselected level
    // alone.
    if (!label.isNull()) levels->setCurrentText(label);
    // Read after the level is set and before the click, which may close the dialog and take the
    // button with it.
    const QString pressed = accept->text();
    accept->click();
    return pressed;
}
