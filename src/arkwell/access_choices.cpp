#include "arkwell/access_choices.h"

#include <QComboBox>
#include <array>
#include <utility>

namespace arkwell {

namespace {

constexpr std::int64_t kDefaultLevel = 5;
constexpr std::array<std::int64_t, 4> kLevels = {1, 5, 7, 10};

QComboBox* selectWithPlaceholder(const QStringList& options, const QString& current) {
    auto* select = new QComboBox;
    select->addItems(options);
    select->setPlaceholderText(QStringLiteral("(Select one)"));
    select->setCurrentIndex(int(options.indexOf(current)));
    return select;
}

}  // namespace

const QStringList& levelLabels() {
    static const QStringList labels = {QStringLiteral("Public (1)"), QStringLiteral("Internal (5)"),
                                       QStringLiteral("Secret (7)"),
                                       QStringLiteral("Top Secret (10)")};
    return labels;
}

std::int64_t levelFromLabel(const QString& label) {
    const qsizetype index = levelLabels().indexOf(label);
    return index < 0 ? kDefaultLevel : kLevels[std::size_t(index)];
}

QString labelForLevel(std::int64_t level) {
    for (std::size_t i = 0; i < kLevels.size(); ++i) {
        if (kLevels[i] == level) return levelLabels()[qsizetype(i)];
    }
    return labelForLevel(kDefaultLevel);
}

QComboBox* levelSelect(std::int64_t level) {
    QComboBox* select = selectWithPlaceholder(levelLabels(), labelForLevel(level));
    select->setAccessibleName(QStringLiteral("Access level"));
    return select;
}

QComboBox* roleSelect(const QString& role) {
    QComboBox* select =
        selectWithPlaceholder({QStringLiteral("admin"), QStringLiteral("viewer")}, role);
    select->setAccessibleName(QStringLiteral("Role"));
    return select;
}

}  // namespace arkwell
