/*
 * Finds out in the background which accounts still wait for their first login and marks their rows
 * in a list that is already on screen.
 */
#include "arkwell/users/waiting_accounts.h"

#include <QListWidget>
#include <QPointer>
#include <algorithm>

#include "arkwell/app/vault_app.h"
#include "core/catalogue/database.h"
#include "core/keys/level_keys_status.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

const QString kWaitingCost = QStringLiteral(
    "Until its first login, this account's old wrapping still opens what it did, and whoever "
    "held the master key before the conversion can reach this account's level keys.");

void markRows(QListWidget& list, const std::vector<std::string>& waiting) {
    for (int row = 0; row < list.count(); ++row) {
        QListWidgetItem* item = list.item(row);
        // The row's text must still be the bare username. Once "anna" reads "anna (waiting for
        // first login)" it no longer matches, so a second pass would not add the suffix twice.
        if (std::ranges::find(waiting, item->text().toStdString()) == waiting.end()) continue;
        item->setText(QStringLiteral("%1 (waiting for first login)").arg(item->text()));
        item->setToolTip(kWaitingCost);
        // Read after setText, so the accessible text carries the suffix too.
        item->setData(Qt::AccessibleTextRole, item->text());
        item->setData(Qt::AccessibleDescriptionRole, kWaitingCost);
    }
}

}  // namespace

void markWaitingAccounts(VaultApp& v, QListWidget* list) {
    // The path is worked out here on the calling thread; the list may be destroyed before the
    // answer arrives, which the QPointer reveals.
    ui::runInBackground([&v, list = QPointer<QListWidget>(list),
                         database = v.DB.StorageDir() / ark::kDatabaseFileName] {
        auto status = ark::ReadLevelKeysStatus(database);
        // Unread, the rows stay as they are: names only.
        if (!status) return;
        v.runOnUI([list, waiting = std::move(status->waitingLogins)] {
            if (list) markRows(*list, waiting);
        });
    });
}

}  // namespace arkwell
