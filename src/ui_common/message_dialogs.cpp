/*
 * Builds each message box through one helper and opens it without blocking, so callers go on at
 * once and an answer arrives later through finished.
 */
#include "ui_common/message_dialogs.h"

#include <QMessageBox>

namespace ui {

namespace {

QMessageBox* messageBox(QWidget* parent, QMessageBox::Icon icon, const QString& objectName,
                        const QString& title, const QString& message,
                        QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, title, message, buttons, parent);
    box->setObjectName(objectName);
    // The callers keep no pointer, so closing has to free the box, and with it the connection that
    // holds onYes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

void showError(QWidget* parent, const QString& message) {
    messageBox(parent, QMessageBox::Critical, QStringLiteral("errorDialog"),
               QStringLiteral("Error"), message, QMessageBox::Ok)
        ->open();
}

void showInfo(QWidget* parent, const QString& title, const QString& message) {
    messageBox(parent, QMessageBox::Information, QStringLiteral("infoDialog"), title, message,
               QMessageBox::Ok)
        ->open();
}

void askConfirmation(QWidget* parent, const QString& title, const QString& question,
                     std::function<void()> onYes) {
    QMessageBox* box = messageBox(parent, QMessageBox::Question, QStringLiteral("confirmDialog"),
                                  title, question, QMessageBox::Yes | QMessageBox::No);
    // Enter pressed without a look at the question must not confirm it.
    box->setDefaultButton(QMessageBox::No);
    // Escape counts as No, the only rejecting button, so finished comes for it too and the
    // comparison with Yes leaves onYes alone.
    QObject::connect(box, &QMessageBox::finished, box, [onYes = std::move(onYes)](int answer) {
        if (answer == QMessageBox::Yes) onYes();
    });
    box->open();
}

}  // namespace ui
