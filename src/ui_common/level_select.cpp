#include "ui_common/level_select.h"

#include <QComboBox>

#include "core/format.h"

namespace ui {

namespace {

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

std::int64_t chosenLevel(const QComboBox& levels) {
    return ark::levelFromLabel(levels.currentIndex() < 0 ? std::string()
                                                         : levels.currentText().toStdString());
}

void chooseLevel(QComboBox& levels, std::int64_t level) {
    levels.setCurrentText(qText(ark::labelForLevel(level)));
}

}  // namespace ui
