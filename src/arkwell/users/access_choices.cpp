/*
 * Builds and restricts the selects through which an account's role and level are chosen.
 */
#include "arkwell/users/access_choices.h"

#include <QComboBox>
#include <QStandardItemModel>
#include <QStringList>

#include "core/catalogue/grant_limit.h"
#include "ui_common/level_select.h"

namespace arkwell {

QComboBox* roleSelect(const QString& role) {
    const QStringList roles = {QStringLiteral("admin"), QStringLiteral("viewer")};
    auto* select = new QComboBox;
    select->addItems(roles);
    select->setPlaceholderText(QStringLiteral("(Select one)"));
    // An unknown or empty role gives indexOf -1, which clears the selection addItems made and lets
    // the placeholder show.
    select->setCurrentIndex(int(roles.indexOf(role)));
    select->setAccessibleName(QStringLiteral("Role"));
    return select;
}

void limitLevelChoices(QComboBox& levels, std::int64_t ownLevel) {
    auto* entries = qobject_cast<QStandardItemModel*>(levels.model());
    if (entries == nullptr) return;
    for (int row = 0; row < levels.count(); ++row) {
        // The same rule is asked again on saving, so a greyed entry here is guidance and not the
        // only barrier.
        const auto refusal = ark::grantRefusal(ownLevel, ui::levelAt(levels, row));
        if (!refusal) continue;
        QStandardItem* entry = entries->item(row);
        entry->setEnabled(false);
        entry->setToolTip(QStringLiteral("Above your own level %1").arg(ownLevel));
    }
}

}  // namespace arkwell
