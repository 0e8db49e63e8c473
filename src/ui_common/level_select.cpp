/*
 * Fills a combo box with the level labels and converts between its entries and numeric levels. A
 * level without a label gets an extra entry after the labels, with its number in the item data:
 * chooseLevel() adds it and levelAt() reads it back, while other entries are resolved by their
 * text.
 */
#include "ui_common/level_select.h"

#include <QComboBox>
#include <algorithm>

#include "core/format.h"

namespace ui {

namespace {

// Where a "Level N" entry keeps its number.
constexpr int kStoredLevelRole = Qt::UserRole;

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

QComboBox* levelComboBox() {
    auto* levels = new QComboBox;
    levels->setPlaceholderText(qText(ark::kLevelPlaceholder));
    for (const ark::LevelLabel& label : ark::kLevelLabels) levels->addItem(qText(label.text));
    levels->setCurrentText(qText(ark::kDefaultLevelLabel));
    return levels;
}

std::int64_t levelAt(const QComboBox& levels, int index) {
    // An index of -1, meaning no selection, gives the level that levelFromLabel() returns for an
    // empty label.
    if (index < 0 || index >= levels.count()) return ark::levelFromLabel({});
    const QVariant stored = levels.itemData(index, kStoredLevelRole);
    if (stored.isValid()) return stored.toLongLong();
    return ark::levelFromLabel(levels.itemText(index).toStdString());
}

std::int64_t chosenLevel(const QComboBox& levels) {
    return levelAt(levels, levels.currentIndex());
}

// Extra entries from earlier calls are removed first, so at most one "Level N" follows the labels.
void chooseLevel(QComboBox& levels, std::int64_t level) {
    while (levels.count() > int(ark::kLevelLabels.size())) levels.removeItem(levels.count() - 1);
    const bool labelled = std::ranges::any_of(
        ark::kLevelLabels, [level](const ark::LevelLabel& label) { return label.level == level; });
    if (labelled) {
        levels.setCurrentText(qText(ark::labelForLevel(level)));
        return;
    }
    levels.addItem(QStringLiteral("Level %1").arg(level));
    // Storing the number saves levelAt() from having to parse the entry's text.
    levels.setItemData(levels.count() - 1, QVariant::fromValue<qlonglong>(level), kStoredLevelRole);
    levels.setCurrentIndex(levels.count() - 1);
}

}  // namespace ui
