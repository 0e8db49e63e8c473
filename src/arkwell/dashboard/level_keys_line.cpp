/*
 * Builds the dashboard line that tells how far the vault's levels are kept by keys, and keeps it
 * up to date. levelKeysLine creates the widgets with a placeholder and starts a background read of
 * the status. The result returns through runOnUI to showLevelKeys, which finds the text and the
 * button by object name and sets them. The button starts protectLevels, whose callback reads the
 * status again, so the line follows a conversion.
 */
#include "arkwell/dashboard/level_keys_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "arkwell/app/vault_app.h"
#include "arkwell/dashboard/protect_levels.h"
#include "core/catalogue/database.h"
#include "core/keys/key_tables.h"
#include "core/keys/level_keys_status.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

// showLevelKeys looks the children up by these names, and findChild gives null for a name no child
// has, so levelKeysLine must set both.
const QString kLevelKeysTextName = QStringLiteral("levelKeysText");
const QString kProtectButtonName = QStringLiteral("protectLevelsButton");

QString levelKeysCount(std::int64_t count, const QString& one, const QString& many) {
    // many carries a %1 for the number: 1 gives "1 file", while 0 and 7 give "0 files" and "7
    // files".
    return count == 1 ? one : many.arg(count);
}

QString levelKeysProgress(const ark::LevelKeysStatus& status) {
    return QStringLiteral(
               "Level keys: %1 in the original format • %2 on older generations • %3 waiting "
               "for first login")
        .arg(levelKeysCount(status.originalFormat, QStringLiteral("1 file"),
                            QStringLiteral("%1 files")),
             levelKeysCount(status.olderGenerations, QStringLiteral("1 file"),
                            QStringLiteral("%1 files")),
             levelKeysCount(static_cast<std::int64_t>(status.waitingLogins.size()),
                            QStringLiteral("1 account"), QStringLiteral("%1 accounts")));
}

void showLevelKeys(QWidget& line, const ark::Result<ark::LevelKeysStatus>& status) {
    auto* text = line.findChild<QLabel*>(kLevelKeysTextName);
    auto* protect = line.findChild<QPushButton*>(kProtectButtonName);
    if (!status) {
        text->setText(QStringLiteral("Level keys: unknown"));
        text->setToolTip(QString::fromStdString(status.error().message));
        // With the status unknown no conversion is offered, even if an earlier read had shown the
        // button.
        protect->hide();
        return;
    }
    // Before the conversion there is no progress to count, so the text warns instead and the
    // button is shown in every case.
    if (!status->converted()) {
        text->setText(QStringLiteral("Levels are kept by this program only."));
        text->setToolTip(QStringLiteral(
            "Every account's password opens the one master key: with a copy of the vault folder, "
            "any account reads every level."));
        protect->show();
        return;
    }
    text->setText(levelKeysProgress(*status));
    text->setToolTip(QStringLiteral(
        "Files in the original format open with the master key alone; an account waiting for "
        "its first login still opens what it did before the conversion."));
    // A run left unfinished, or rows an older version added, are converted by another run.
    protect->setVisible(status->state != ark::kLevelKeysKeyed || status->originalFormat > 0);
}

void readLevelKeysInto(VaultApp& v, QWidget* line) {
    // The dashboard can drop the line while the status is read, hence the QPointer. The database
    // path is worked out before the task starts.
    ui::runInBackground([&v, line = QPointer<QWidget>(line),
                         database = v.DB.StorageDir() / ark::kDatabaseFileName] {
        auto status = ark::ReadLevelKeysStatus(database);
        v.runOnUI([line, status = std::move(status)] {
            if (line) showLevelKeys(*line, status);
        });
    });
}

}  // namespace

QWidget* levelKeysLine(VaultApp& v) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("levelKeysLine"));
    auto* text = new QLabel(QStringLiteral("Level keys: ..."));
    text->setObjectName(kLevelKeysTextName);
    text->setWordWrap(true);
    auto* button = new QPushButton(QStringLiteral("Protect Levels with Keys..."));
    button->setObjectName(kProtectButtonName);
    button->setAccessibleName(button->text());
    button->setToolTip(QStringLiteral("Seal every file anew under the key of its level"));
    // Hidden until the first read tells whether there is anything to convert.
    button->hide();
    // With line as the context object the connection ends when line is destroyed, so the plain
    // pointer in the lambda is valid at each click.
    QObject::connect(button, &QPushButton::clicked, line,
                     [&v, line] { protectLevelsFrom(v, line); });
    // A layout made on line makes the widgets added to it children of line. showLevelKeys depends
    // on that to find them, and line deletes them with itself.
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(text, 1);
    row->addWidget(button);
    readLevelKeysInto(v, line);
    return line;
}

void protectLevelsFrom(VaultApp& v, QWidget* line) {
    // The line may be gone by the time protectLevels calls back; then no new read is started.
    protectLevels(v, [&v, line = QPointer<QWidget>(line)] {
        if (line) readLevelKeysInto(v, line);
    });
}

}  // namespace arkwell
