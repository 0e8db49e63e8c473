/*
 * Fills a dashboard label with the time of the vault's last backup, read from the catalogue
 * database off the UI thread. The label starts with a placeholder, and refreshLastBackupLine
 * serves both the first read and later ones. The result returns through runOnUI, where a failed
 * read, a missing time and a known time each get their own text.
 */
#include "arkwell/dashboard/last_backup_line.h"

#include <QDateTime>
#include <QLabel>
#include <QPointer>

#include "arkwell/app/vault_app.h"
#include "core/backup/last_backup.h"
#include "core/catalogue/database.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

void show(QLabel& line, const ark::Result<std::optional<ark::BackupTime>>& noted) {
    if (!noted) {
        line.setText(QStringLiteral("Last backup: unknown"));
        line.setToolTip(QString::fromStdString(noted.error().message));
        return;
    }
    // The read itself succeeded here; an empty optional means that no backup has been noted.
    if (!noted->has_value()) {
        line.setText(QStringLiteral("Last backup: never"));
        line.setToolTip(QStringLiteral("No backup of this vault has been made yet."));
        return;
    }
    // The count is passed on as seconds, so BackupTime has to keep a resolution of one second.
    const QDateTime began =
        QDateTime::fromSecsSinceEpoch((*noted)->time_since_epoch().count(), Qt::UTC);
    line.setText(QStringLiteral("Last backup: %1")
                     .arg(began.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    // The label shows local time and the tooltip UTC: 0 seconds gives "1970-01-01T00:00:00Z" here
    // and "1970-01-01 02:00" in the label where local time is two hours ahead.
    line.setToolTip(QStringLiteral("Begun %1").arg(began.toString(Qt::ISODate)));
}

}  // namespace

QLabel* lastBackupLine(VaultApp& v) {
    auto* line = new QLabel(QStringLiteral("Last backup: ..."));
    line->setObjectName(QStringLiteral("lastBackupLabel"));
    refreshLastBackupLine(v, line);
    return line;
}

void refreshLastBackupLine(VaultApp& v, QLabel* line) {
    // The label may be destroyed while the read runs; the QPointer is then null and the result is
    // dropped. It is tested on the UI thread, where widgets live.
    ui::runInBackground(
        [&v, line = QPointer<QLabel>(line), database = v.DB.StorageDir() / ark::kDatabaseFileName] {
            auto noted = ark::LastBackupTime(database);
            v.runOnUI([line, noted = std::move(noted)] {
                if (line) show(*line, noted);
            });
        });
}

}  // namespace arkwell
