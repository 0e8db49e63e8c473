#pragma once

#include <QString>

class QWidget;

namespace arkwell {

// Shows what the audit writer reported in a warning over parent that does not block the window;
// a warning already shown takes the new text instead of a second one opening.
void showAuditWarning(QWidget& parent, const QString& text);

}  // namespace arkwell
