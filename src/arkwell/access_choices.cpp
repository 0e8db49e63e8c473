/*
 * Builds the combo boxes for an access level and for a role, and reads a level back from one. A
 * level is carried as its label's text in both directions, so nothing here depends on the order of
 * the entries.
 */
#include "arkwell/access_choices.h"

#include <QComboBox>

#include "core/format.h"

namespace arkwell {

namespace {

QComboBox* selectWithPlaceholder(const QString& accessibleName, const QStringList& options,
                                 const QString& current) {
    auto* select = new QComboBox;
    select->setAccessibleName(accessibleName);
    select->addItems(options);
    // Every select of the vault shows the level selects' placeholder, "(Select one)".
    select->setPlaceholderText(QString::fromUtf8(ark::kLevelPlaceholder));
    // indexOf gives -1 for a text that is not among the options, which clears the selection and
    // lets the placeholder show.
    select->setCurrentIndex(int(options.indexOf(current)));
    return select;
}

}  // namespace

QComboBox* levelSelect(std::int64_t level) {
    QStringList labels;
    for (const ark::LevelLabel& label : ark::kLevelLabels) labels << QString::fromUtf8(label.text);
    return selectWithPlaceholder(QStringLiteral("Access level"), labels,
                                 QString::fromUtf8(ark::labelForLevel(level)));
}

std::int64_t selectedLevel(const QComboBox& select) {
    return ark::levelFromLabel(select.currentText().toStdString());
}

QComboBox* roleSelect(const QString& role) {
    return selectWithPlaceholder(QStringLiteral("Role"),
                                 {QStringLiteral("admin"), QStringLiteral("viewer")}, role);
}

}  // namespace arkwell
