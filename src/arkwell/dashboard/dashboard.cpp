#include "arkwell/dashboard/dashboard.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/audit_screen.h"
#include "arkwell/dashboard/batch_decrypt.h"
#include "arkwell/dashboard/file_actions.h"
#include "arkwell/dashboard/file_list_model.h"
#include "arkwell/dashboard/file_list_view.h"
#include "arkwell/dashboard/importing.h"
#include "arkwell/dashboard/last_backup_line.h"
#include "arkwell/dashboard/level_keys_icon.h"
#include "arkwell/dashboard/level_keys_line.h"
#include "arkwell/dashboard/older_files_reseal.h"
#include "arkwell/dashboard/protect_levels.h"
#include "arkwell/dashboard/vault_backup.h"
#include "arkwell/dashboard/vault_mount.h"
#include "arkwell/start/main_menu.h"
#include "arkwell/users/user_panel.h"
#include "arkwell/vault_check/vault_verify.h"
#include "arkwell/vault_check/verify_icon.h"
#include "ui_common/file_filter_bar.h"
#include "ui_common/file_filter_proxy.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

bool isAdmin(const VaultApp& v) {
    return v.CurrentUser && v.CurrentUser->Role == "admin";
}

// Icon only; the tooltip and the accessible name say what it does. Toolbar buttons take no
// focus, so the shortcut is the keyboard's way to it.
QAction* addToolAction(QToolBar* toolbar, const QString& objectName, const QIcon& icon,
                       const QString& what, const QKeySequence& shortcut) {
    QAction* action = toolbar->addAction(icon, what);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    action->setToolTip(
        QStringLiteral("%1 (%2)").arg(what, shortcut.toString(QKeySequence::NativeText)));
    QWidget* button = toolbar->widgetForAction(action);
    button->setObjectName(objectName + QStringLiteral("Button"));
    button->setAccessibleName(what);
    return action;
}

// Only the style's icons that come in toolbar size: the others are drawn at 16 pixels.
QIcon builtInIcon(QStyle::StandardPixmap icon) {
    return QApplication::style()->standardIcon(icon);
}

QWidget* toolbarSpacer() {
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

QToolBar* dashboardToolbar(VaultApp& v, FileListModel* model, QLabel* lastBackup,
                           QWidget* levelKeys) {
    auto* toolbar = new QToolBar;
    toolbar->setObjectName(QStringLiteral("dashboardToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setIconSize(QSize(24, 24));
    toolbar->setMovable(false);

    QAction* import = addToolAction(
        toolbar, QStringLiteral("importAction"), builtInIcon(QStyle::SP_FileDialogNewFolder),
        QStringLiteral("Import File"), QKeySequence(Qt::CTRL | Qt::Key_I));
    QObject::connect(import, &QAction::triggered, toolbar,
                     [&v] { handleImport(v, [&v] { ShowDashboard(v); }); });

    QAction* decrypt =
        addToolAction(toolbar, QStringLiteral("decryptAction"), builtInIcon(QStyle::SP_ArrowDown),
                      QStringLiteral("Decrypt Selected Files"), QKeySequence(Qt::CTRL | Qt::Key_D));
    QObject::connect(decrypt, &QAction::triggered, toolbar,
                     [&v, model] { decryptTickedFiles(v, model); });

    QAction* mount =
        addToolAction(toolbar, QStringLiteral("mountAction"),
                      builtInIcon(v.Mounted ? QStyle::SP_ArrowUp : QStyle::SP_DialogOpenButton),
                      v.Mounted ? QStringLiteral("Unmount Vault") : QStringLiteral("Mount Vault"),
                      QKeySequence(Qt::CTRL | Qt::Key_M));
    if (const QString why = whyNoMount(v); !why.isNull()) {
        mount->setEnabled(false);
        mount->setToolTip(why);
    }
    // Off until the dashboard shows again, so that a second press cannot mount twice.
    QObject::connect(mount, &QAction::triggered, toolbar, [&v, mount] {
        mount->setEnabled(false);
        toggleVaultMount(v);
    });

    QAction* openFolder =
        addToolAction(toolbar, QStringLiteral("openMountAction"), builtInIcon(QStyle::SP_DirIcon),
                      QStringLiteral("Open Mounted Folder"), QKeySequence(Qt::CTRL | Qt::Key_O));
    openFolder->setEnabled(v.Mounted != nullptr);
    QObject::connect(openFolder, &QAction::triggered, toolbar, [&v] { openMountedFolder(v); });

    toolbar->addWidget(toolbarSpacer());

    QAction* users = addToolAction(
        toolbar, QStringLiteral("usersAction"), builtInIcon(QStyle::SP_FileDialogDetailedView),
        QStringLiteral("User Management"), QKeySequence(Qt::CTRL | Qt::Key_U));
    // Only an administrator gets anywhere with it; for anyone else it does nothing.
    users->setEnabled(isAdmin(v));
    QObject::connect(users, &QAction::triggered, toolbar, [&v] {
        if (isAdmin(v) && sessionAllows(v, Needs::Administrator)) ShowUserPanel(v);
    });

    QAction* audit = addToolAction(
        toolbar, QStringLiteral("auditAction"), builtInIcon(QStyle::SP_FileDialogContentsView),
        QStringLiteral("Audit Log"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    audit->setEnabled(isAdmin(v));
    QObject::connect(audit, &QAction::triggered, toolbar, [&v] {
        if (isAdmin(v) && sessionAllows(v, Needs::Administrator)) ShowAuditLog(v);
    });

    QAction* verify = addToolAction(toolbar, QStringLiteral("verifyAction"), verifyIcon(),
                                    QStringLiteral("Verify Vault"),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    verify->setEnabled(isAdmin(v));
    QObject::connect(verify, &QAction::triggered, toolbar, [&v] {
        if (isAdmin(v)) verifyVault(v);
    });

    QAction* backup = addToolAction(
        toolbar, QStringLiteral("backupAction"), builtInIcon(QStyle::SP_DialogSaveButton),
        QStringLiteral("Back Up Vault..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    backup->setEnabled(isAdmin(v));
    QObject::connect(backup, &QAction::triggered, toolbar,
                     [&v, lastBackup = QPointer<QLabel>(lastBackup)] {
                         if (!isAdmin(v)) return;
                         backUpVault(v, [&v, lastBackup] {
                             if (lastBackup) refreshLastBackupLine(v, lastBackup);
                         });
                     });

    // Not there at all for anyone who may not convert.
    if (levelKeys) {
        QAction* protect =
            addToolAction(toolbar, QStringLiteral("protectLevelsAction"), levelKeysIcon(),
                          QStringLiteral("Protect Levels with Keys..."),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
        QObject::connect(protect, &QAction::triggered, toolbar,
                         [&v, levelKeys = QPointer<QWidget>(levelKeys)] {
                             if (levelKeys) protectLevelsFrom(v, levelKeys);
                         });
    }

    if (mayResealOlderFiles(v)) {
        QAction* reseal = addToolAction(
            toolbar, QStringLiteral("resealAction"), builtInIcon(QStyle::SP_BrowserReload),
            QStringLiteral("Re-seal Older Files"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
        QObject::connect(reseal, &QAction::triggered, toolbar, [&v] { resealOlderFiles(v); });
    }

    QAction* logout = addToolAction(
        toolbar, QStringLiteral("logoutAction"), builtInIcon(QStyle::SP_DialogCancelButton),
        QStringLiteral("Logout"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    QObject::connect(logout, &QAction::triggered, toolbar, [&v] {
        v.ClearMemory();
        showMainMenu(v);
    });
    return toolbar;
}

// Files done of files to do over the batch imports running; hidden while there are none.
QWidget* importProgressRow(ImportProgress& imports) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("importProgress"));
    auto* text = new QLabel;
    text->setObjectName(QStringLiteral("importProgressText"));
    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    bar->setMaximumHeight(8);
    bar->setAccessibleName(QStringLiteral("Import progress"));
    auto* box = new QVBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    box->addWidget(text);
    box->addWidget(bar);

    const auto show = [row, text, bar, &imports] {
        row->setVisible(imports.running());
        text->setText(QStringLiteral("Importing: %1 of %2 files done")
                          .arg(imports.done())
                          .arg(imports.total()));
        bar->setRange(0, std::max(1, imports.total()));
        bar->setValue(imports.done());
    };
    QObject::connect(&imports, &ImportProgress::changed, row, show);
    show();
    return row;
}

}  // namespace

void ShowDashboard(VaultApp& v) {
    const SessionKeysHolder::Snapshot key = v.Keys.snapshot();
    if (!v.CurrentUser || !key) {
        showMainMenu(v);
        return;
    }
    // The list follows the account as the catalogue has it now.
    const SessionCheck check = checkSession(v);
    if (check == SessionCheck::Ended) return;
    const ark::User& user = *v.CurrentUser;
    // A failed query shows an empty list, as a vault without files would; so does an account
    // that could not be read, whose level is not known.
    auto files = check == SessionCheck::Failed
                     ? ark::Result<std::vector<ark::FileRecord>>(std::vector<ark::FileRecord>{})
                     : v.DB.GetFiles(user.AccessLevel, *v.DB.CurrentKeys(key));

    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("dashboard"));
    auto* model =
        new FileListModel(files ? std::move(*files) : std::vector<ark::FileRecord>{}, screen);
    auto* shown = new ui::FileFilterProxy(screen);
    shown->setSourceModel(model);
    auto* list = new FileListView(shown);
    list->setObjectName(QStringLiteral("fileList"));
    list->setAccessibleName(QStringLiteral("Files"));
    QObject::connect(list, &FileListView::rowChosen, list, [&v, model, shown](int row) {
        handleFileAction(v, model->record(shown->mapToSource(shown->index(row, 0)).row()));
    });
    auto* filter = new ui::FileFilterBar(
        *shown, {.count = [model] { return int(model->tickedRecords().size()); },
                 .clear = [model] { model->clearTicks(); }});

    QString statusText =
        QStringLiteral("User: %1 [%2] • Files: %3")
            .arg(QString::fromStdString(user.Username), QString::fromStdString(user.Role),
                 QString::number(model->rowCount()));
    if (v.Mounted) {
        statusText +=
            QStringLiteral(" • Mounted at %1").arg(QFile::decodeName(v.Mounted->folder().c_str()));
    }
    auto* status = new QLabel(statusText);
    status->setObjectName(QStringLiteral("statusLabel"));
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status, 1);
    QLabel* lastBackup = isAdmin(v) ? lastBackupLine(v) : nullptr;
    if (lastBackup) statusRow->addWidget(lastBackup);
    QWidget* levelKeys = mayProtectLevels(v) ? levelKeysLine(v) : nullptr;
    auto* hint = new QLabel(QStringLiteral("Drag & Drop files or folders here"));
    hint->setObjectName(QStringLiteral("dropHint"));
    hint->setAlignment(Qt::AlignCenter);
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 8, 10, 10);
    body->setSpacing(8);
    body->addWidget(filter);
    body->addWidget(list, 1);
    body->addLayout(statusRow);
    if (levelKeys) body->addWidget(levelKeys);
    body->addWidget(importProgressRow(v.Imports()));
    body->addWidget(hint);
    auto* rows = new QVBoxLayout(screen);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(dashboardToolbar(v, model, lastBackup, levelKeys));
    rows->addLayout(body, 1);

    v.Window.setDropHandler([&v](const QStringList& paths) { handleBatchDrop(v, paths); });
    v.Window.setContent(screen);
    list->setFocus();
}

}  // namespace arkwell
