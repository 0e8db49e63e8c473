/*
 * Builds the level prompt on the heap, opens it and returns at once, so the answer arrives later
 * through the callback. Accepting reads the level, closes the dialog and then calls onChosen;
 * cancelling closes it without a call. The dialog deletes itself on closing, so callers get no
 * pointer to it.
 */
#include "client/level_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_common/level_select.h"

namespace client {

void askLevel(QWidget* parent, const QString& title, const QString& acceptText,
              std::function<void(std::int64_t level)> onChosen) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("levelDialog"));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(300);

    auto* label = new QLabel(QStringLiteral("Access Level:"));
    QComboBox* levels = ui::levelComboBox();
    levels->setObjectName(QStringLiteral("levelSelect"));
    label->setBuddy(levels);
    auto* buttons = new QDialogButtonBox;
    QPushButton* accept = buttons->addButton(acceptText, QDialogButtonBox::AcceptRole);
    accept->setObjectName(QStringLiteral("levelAcceptButton"));
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("levelCancelButton"));

    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(20, 18, 20, 14);
    box->setSpacing(8);
    box->addWidget(label);
    box->addWidget(levels);
    box->addSpacing(10);
    box->addWidget(buttons);

    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [dialog, levels, onChosen = std::move(onChosen)] {
                         // The level is read while the select still exists, and the dialog closes
                         // before onChosen runs, so that a dialog opened from there does not stack
                         // on this one.
                         const std::int64_t level = ui::chosenLevel(*levels);
                         dialog->accept();
                         onChosen(level);
                     });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->open();
}

}  // namespace client
