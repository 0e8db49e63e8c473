/*
 * Shows the catalogue in the main window and ties its toolbar to transfers, file actions and user
 * administration. Entries flow from the server through refresh() into FileListModel, then through
 * a filter proxy to the list view, whose rows a delegate draws. An index from the view is
 * therefore a proxy index and must be mapped back before the model is asked for its entry. Dialogs
 * and transfers finish later, so their callbacks hold a QPointer and leave a destroyed browser
 * alone.
 */
#include "client/file_browser.h"

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/admin_screen.h"
#include "client/client_app.h"
#include "client/downloads.h"
#include "client/file_actions_dialog.h"
#include "client/file_list_model.h"
#include "client/file_row_delegate.h"
#include "client/uploads.h"
#include "protocol/tunnel_client.h"
#include "ui_common/file_filter_bar.h"
#include "ui_common/file_filter_proxy.h"
#include "ui_common/message_dialogs.h"

namespace client {

namespace {

// Icon-only: the tool tip and the accessible name say what the icon means.
QAction* addIconAction(QToolBar& toolbar, const QString& objectName, QStyle::StandardPixmap icon,
                       const QString& description) {
    QAction* action = toolbar.addAction(QApplication::style()->standardIcon(icon), description);
    action->setObjectName(objectName);
    action->setToolTip(description);
    // The toolbar makes this button when the action is added. The accessible name has to go on the
    // button, as a QAction has none; "uploadAction" gives a button named "uploadActionButton".
    QWidget* button = toolbar.widgetForAction(action);
    button->setObjectName(objectName + QStringLiteral("Button"));
    button->setAccessibleName(description);
    return action;
}

}  // namespace

void showFiles(ClientApp& app) {
    if (!app.isConnected()) return;
    auto* browser = new FileBrowser(app);
    // The first listing can meet a lost connection, which shows the connect screen instead.
    if (!app.isConnected()) {
        // The window has not taken the browser yet, so nothing else would delete it.
        delete browser;
        return;
    }
    app.Window.setContent(browser);
    // Stays installed while the user administration screen is shown.
    app.Window.setDropHandler([&app](const QStringList& paths) {
        // The handler refers to app and not to browser, which it may outlive. When the batch ends,
        // showFiles builds a new browser, so ticks made in the old one do not carry over; without
        // a connection it does nothing.
        handleBatchDrop(app, paths, [&app] { showFiles(app); });
    });
}

// The model and the proxy are children of the browser from the start, while list_ gets its parent
// when it is added to the layout. The listing is fetched last, once the view and its signals are
// in place.
FileBrowser::FileBrowser(ClientApp& app)
    : app_(app),
      model_(new FileListModel(this)),
      shown_(new ui::FileFilterProxy(this)),
      list_(new QListView) {
    setObjectName(QStringLiteral("fileBrowser"));
    shown_->setSourceModel(model_);
    list_->setObjectName(QStringLiteral("fileList"));
    list_->setAccessibleName(QStringLiteral("Files"));
    list_->setModel(shown_);
    auto* rows = new FileRowDelegate(list_);
    list_->setItemDelegate(rows);
    // Rows are tapped, never left selected; Space ticks, Enter opens the actions.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the view measure one row for all of them. This holds as long as the height does not
    // depend on the entry; wrapped names, for example, would break it.
    list_->setUniformItemSizes(true);
    list_->setIconSize(QSize(20, 20));
    // The ends of a name tell files apart more often than its middle: "report-...-final.pdf".
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse and keyboard arrive by different signals: the delegate reports taps and the view
    // reports Enter. A tap does not open the actions twice, because the delegate marks the click
    // as handled and the view then does not activate the row.
    connect(rows, &FileRowDelegate::tapped, this, &FileBrowser::openActions);
    connect(list_, &QListView::activated, this, &FileBrowser::openActions);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(makeToolbar());
    // The count comes from the model and not from the proxy, so it includes ticked files that the
    // filter hides and ticked IDs that have left the catalogue.
    auto* filter =
        new ui::FileFilterBar(*shown_, {.count = [this] { return int(model_->tickedIds().size()); },
                                        .clear = [this] { model_->clearTicks(); }});
    filter->setContentsMargins(8, 6, 8, 6);
    box->addWidget(filter);
    box->addWidget(list_);
    refresh();
}

QToolBar* FileBrowser::makeToolbar() {
    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("fileToolbar"));
    toolbar->setAccessibleName(QStringLiteral("File actions"));
    toolbar->setIconSize(QSize(22, 22));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    QAction* upload = addIconAction(*toolbar, QStringLiteral("uploadAction"), QStyle::SP_ArrowUp,
                                    QStringLiteral("Upload a file"));
    // The handler can use this, since the connection ends with the browser. The callback given to
    // the upload may run later than that, so it goes through self.
    connect(upload, &QAction::triggered, this, [this, self = QPointer(this)] {
        uploadSingleFile(app_, [self] {
            if (self) self->refresh();
        });
    });
    QAction* download =
        addIconAction(*toolbar, QStringLiteral("downloadAction"), QStyle::SP_ArrowDown,
                      QStringLiteral("Download ticked files"));
    connect(download, &QAction::triggered, this, &FileBrowser::downloadTicked);
    QAction* reload = addIconAction(*toolbar, QStringLiteral("refreshAction"),
                                    QStyle::SP_BrowserReload, QStringLiteral("Refresh the list"));
    connect(reload, &QAction::triggered, this, &FileBrowser::refresh);
    if (app_.isAdmin()) {
        QAction* users =
            addIconAction(*toolbar, QStringLiteral("settingsAction"),
                          QStyle::SP_FileDialogDetailedView, QStringLiteral("User administration"));
        connect(users, &QAction::triggered, this, [this] { showAdmin(app_); });
    }
    // At the far end, with its name: leaving must not hide behind an icon.
    auto* gap = new QWidget;
    // An empty widget that takes all spare width pushes whatever is added after it to the far end.
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // addWidget wraps the widget in a QAction and returns that, so this names the action and not
    // the widget.
    toolbar->addWidget(gap)->setObjectName(QStringLiteral("toolbarGap"));
    auto* logOut = new QToolButton;
    logOut->setObjectName(QStringLiteral("logOutButton"));
    logOut->setText(QStringLiteral("Log Out"));
    logOut->setToolTip(QStringLiteral("Log out and return to the connect screen"));
    logOut->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(logOut, &QToolButton::clicked, this, [this] { app_.logOutByRequest(); });
    toolbar->addWidget(logOut)->setObjectName(QStringLiteral("logOutAction"));
    return toolbar;
}

void FileBrowser::refresh() {
    // A browser left behind by a lost connection lists nothing more.
    if (!app_.isConnected()) return;
    auto files = app_.exchangeNow([](ark::TunnelClient& tunnel) { return tunnel.listFiles(); });
    if (!files) {
        ui::showError(&app_.Window, QString::fromStdString(files.error().message));
        return;
    }
    model_->setFiles(std::move(*files));
}

// The row must be mapped: if the filter hides the first two entries of the model, the top visible
// row is 0 in the proxy but 2 in the model. Skipping this would offer to delete the wrong file.
void FileBrowser::openActions(const QModelIndex& index) {
    if (!index.isValid()) return;
    showFileActions(app_, model_->file(shown_->mapToSource(index).row()), [self = QPointer(this)] {
        if (self) self->refresh();
    });
}

void FileBrowser::downloadTicked() {
    // A snapshot taken before the folder is chosen, so later changes to the ticks do not alter the
    // batch. Files that the filter hides are included.
    std::vector<ark::FileRecord> ticked = model_->tickedFiles();
    if (ticked.empty()) {
        ui::showInfo(&app_.Window, QStringLiteral("Selection"),
                     QStringLiteral("No files selected."));
        return;
    }
    // The lambda is mutable so that the list can be moved into the batch, which makes the callback
    // good for one call only.
    app_.Files().openFolder(&app_.Window, [this, self = QPointer(this), ticked = std::move(ticked)](
                                              std::optional<QString> folder) mutable {
        // self comes first: the answer may arrive after the browser has gone, and app_ is reached
        // through this.
        if (!self || !folder) return;
        // downloadBatch calls this after a cancelled or partly failed batch too, so all ticks go,
        // whatever was saved.
        downloadBatch(app_, std::move(ticked), *folder, [self] {
            if (self) self->model().clearTicks();
        });
    });
}

}  // namespace client
