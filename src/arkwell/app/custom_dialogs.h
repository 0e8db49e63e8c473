#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace arkwell {

// Window-modal dialogs opened with open(); each deletes itself when closed. Tests find them by
// the objectName given, and their buttons by "yesButton"/"noButton" or
// "confirmButton"/"dismissButton".

// A question with "Yes" and "No"; onYes runs after "Yes".
void askYesNo(QWidget* parent, const QString& objectName, const QString& title,
              const QString& message, std::function<void()> onYes);

// content above a confirm and a dismiss button; onConfirm runs after the confirm button. Both
// buttons close the dialog.
QDialog* showCustomConfirm(QWidget* parent, const QString& objectName, const QString& title,
                           const QString& confirmText, const QString& dismissText, QWidget* content,
                           std::function<void()> onConfirm);

// content above a single dismiss button, the only way to close the dialog.
QDialog* showCustomDialog(QWidget* parent, const QString& objectName, const QString& title,
                          const QString& dismissText, QWidget* content);

}  // namespace arkwell
