/*
 * Both public functions pass through one helper that builds a heap-allocated box and returns
 * without waiting for the answer.
 */
#include "arkwell/message_dialogs.h"

#include <QMessageBox>

namespace arkwell {

namespace {

void showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& objectName,
                 const QString& title, const QString& message) {
    auto* box = new QMessageBox(icon, title, message, QMessageBox::Ok, parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() does not block, so callers carry on at once and must not rely on the message having
    // been read.
    box->open();
}

}  // namespace

void showError(QWidget* parent, const QString& message) {
    showMessage(parent, QMessageBox::Critical, QStringLiteral("errorDialog"),
                QStringLiteral("Error"), message);
}

void showInfo(QWidget* parent, const QString& title, const QString& message) {
    showMessage(parent, QMessageBox::Information, QStringLiteral("infoDialog"), title, message);
}

}  // namespace arkwell
