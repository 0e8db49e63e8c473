#pragma once

#include <QString>

class QWidget;

namespace arkwell {

// Window-modal message boxes opened with open(); each deletes itself when closed. Tests find them
// by objectName: "errorDialog" and "infoDialog".
void showError(QWidget* parent, const QString& message);
void showInfo(QWidget* parent, const QString& title, const QString& message);

}  // namespace arkwell
