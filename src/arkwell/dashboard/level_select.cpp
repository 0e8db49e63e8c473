/*
 * Asks for an access level in a confirm dialog around the shared level combo box and hands the
 * choice to onChosen from the dialog's confirm callback.
 */
#include "arkwell/dashboard/level_select.h"

#include <QComboBox>
#include <QLabel>

#include "arkwell/app/custom_dialogs.h"
#include "ui_common/level_select.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

void askLevel(QWidget* parent, const QString& objectName, const QString& title,
              const QString& confirmText, std::function<void(std::int64_t level)> onChosen) {
    QComboBox* select = ui::levelComboBox();
    select->setObjectName(QStringLiteral("levelSelect"));
    select->setAccessibleName(QStringLiteral("Access Level"));
    auto* caption = new QLabel(QStringLiteral("Access Level:"));
    caption->setBuddy(select);

    showCustomConfirm(parent, objectName, title, confirmText, QStringLiteral("Cancel"),
                      ui::verticalBox({caption, select}), [select, onChosen = std::move(onChosen)] {
                          // The box is read at confirmation, not when the dialog opens, so it has
                          // to exist until this callback has run.
                          onChosen(ui::chosenLevel(*select));
                      });
}

}  // namespace arkwell
