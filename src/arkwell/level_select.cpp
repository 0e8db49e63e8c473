#include "arkwell/level_select.h"

#include <QComboBox>
#include <QLabel>

#include "arkwell/custom_dialogs.h"
#include "arkwell/screen_layout.h"
#include "core/format.h"

namespace arkwell {

void askLevel(QWidget* parent, const QString& objectName, const QString& title,
              const QString& confirmText, std::function<void(std::int64_t level)> onChosen) {
    auto* select = new QComboBox;
    select->setObjectName(QStringLiteral("levelSelect"));
    select->setAccessibleName(QStringLiteral("Access Level"));
    for (const ark::LevelLabel& label : ark::kLevelLabels) {
        select->addItem(QString::fromUtf8(label.text));
    }
    select->setPlaceholderText(QString::fromUtf8(ark::kLevelPlaceholder));
    select->setCurrentText(QString::fromUtf8(ark::kDefaultLevelLabel));
    auto* caption = new QLabel(QStringLiteral("Access Level:"));
    caption->setBuddy(select);

    showCustomConfirm(parent, objectName, title, confirmText, QStringLiteral("Cancel"),
                      verticalBox({caption, select}), [select, onChosen = std::move(onChosen)] {
                          onChosen(ark::levelFromLabel(select->currentText().toStdString()));
                      });
}

}  // namespace arkwell
