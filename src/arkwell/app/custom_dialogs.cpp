/*
 * Shows questions and content dialogs without waiting for the answer: each call returns with the
 * dialog open, and the caller's callback runs later from a signal. The two content dialogs fill a
 * button box first, then pass it with the caller's widget to one helper that does the layout and
 * wires dismissal. A returned pointer is good only until its dialog closes.
 */
#include "arkwell/app/custom_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace arkwell {

namespace {

// Adding content and buttons to the layout makes them children of the dialog, so they are deleted
// with it. Only rejected is wired here; a caller with an accept button connects accepted itself.
QDialog* newDialog(QWidget* parent, const QString& objectName, const QString& title,
                   QWidget* content, QDialogButtonBox* buttons) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(340);
    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(20, 18, 20, 14);
    box->setSpacing(14);
    box->addWidget(content);
    box->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return dialog;
}

QPushButton* addButton(QDialogButtonBox* buttons, const QString& text,
                       QDialogButtonBox::ButtonRole role, const QString& objectName) {
    QPushButton* button = buttons->addButton(text, role);
    button->setObjectName(objectName);
    return button;
}

}  // namespace

void askYesNo(QWidget* parent, const QString& objectName, const QString& title,
              const QString& message, std::function<void()> onYes) {
    auto* box = new QMessageBox(QMessageBox::Question, title, message,
                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setObjectName(QStringLiteral("yesButton"));
    box->button(QMessageBox::No)->setObjectName(QStringLiteral("noButton"));
    // Enter answers No unless the user moves to Yes first.
    box->setDefaultButton(QMessageBox::No);
    // The clicked button decides, not the result code: a box ended by done() from code has no
    // clicked button, so onYes does not run.
    QObject::connect(box, &QMessageBox::finished, box, [box, onYes = std::move(onYes)](int) {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) onYes();
    });
    box->open();
}

QDialog* showCustomConfirm(QWidget* parent, const QString& objectName, const QString& title,
                           const QString& confirmText, const QString& dismissText, QWidget* content,
                           std::function<void()> onConfirm) {
    auto* buttons = new QDialogButtonBox;
    addButton(buttons, confirmText, QDialogButtonBox::AcceptRole, QStringLiteral("confirmButton"))
        ->setDefault(true);
    addButton(buttons, dismissText, QDialogButtonBox::RejectRole, QStringLiteral("dismissButton"));
    QDialog* dialog = newDialog(parent, objectName, title, content, buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [dialog, onConfirm = std::move(onConfirm)] {
                         // Closing first lets onConfirm open another dialog without this one still
                         // showing. The deletion is deferred, so this closure and its onConfirm
                         // outlive accept().
                         dialog->accept();
                         onConfirm();
                     });
    dialog->open();
    return dialog;
}

QDialog* showCustomDialog(QWidget* parent, const QString& objectName, const QString& title,
                          const QString& dismissText, QWidget* content) {
    auto* buttons = new QDialogButtonBox;
    // The role matters: the helper closes the dialog on rejected only.
    addButton(buttons, dismissText, QDialogButtonBox::RejectRole, QStringLiteral("dismissButton"));
    QDialog* dialog = newDialog(parent, objectName, title, content, buttons);
    dialog->open();
    return dialog;
}

}  // namespace arkwell
