#include "arkwell/users/access_choices.h"

#include <QComboBox>
#include <QStringList>

namespace arkwell {

QComboBox* roleSelect(const QString& role) {
    const QStringList roles = {QStringLiteral("admin"), QStringLiteral("viewer")};
    auto* select = new QComboBox;
    select->addItems(roles);
    select->setPlaceholderText(QStringLiteral("(Select one)"));
    select->setCurrentIndex(int(roles.indexOf(role)));
    select->setAccessibleName(QStringLiteral("Role"));
    return select;
}

}  // namespace arkwell
