/*
 * Asks for an access level in a dialog and passes the answer to a callback.
 */
#include "arkwell/level_select.h"

#include <QComboBox>
#include <QLabel>

#include "arkwell/access_choices.h"
#include "arkwell/custom_dialogs.h"
#include "arkwell/screen_layout.h"

namespace arkwell {

void askLevel(QWidget* parent, const QString& objectName, const QString& title,
              const QString& confirmText, std::function<void(std::int64_t level)> onChosen) {
    QComboBox* select = levelSelect(5);
    select->setObjectName(QStringLiteral("levelSelect"));
    auto* caption = new QLabel(QStringLiteral("Access Level:"));
    // Ties the caption to the field, so that assistive tools can name it.
    caption->setBuddy(select);

    showCustomConfirm(parent, objectName, title, confirmText, QStringLiteral("Cancel"),
                      verticalBox({caption, select}), [select, onChosen = std::move(onChosen)] {
                          // The level is read on confirmation, not when the dialog opens, so it is
                          // the user's last choice. The field must still exist at that moment.
                          onChosen(selectedLevel(*select));
                      });
}

}  // namespace arkwell
