#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Window-modal message boxes opened with open(); each deletes itself when closed. Tests find them
// by objectName: "errorDialog", "infoDialog" and "confirmDialog".
void showError(QWidget* parent, const QString& message);
void showInfo(QWidget* parent, const QString& title, const QString& message);
// A Yes/No question; onYes runs when Yes is pressed, nothing happens on No or Escape.
void askConfirmation(QWidget* parent, const QString& title, const QString& question,
                     std::function<void()> onYes);

}  // namespace ui
