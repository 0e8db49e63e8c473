/*
 * Keeps one reusable warning box per parent widget, found again by its object name.
 */
#include "arkwell/audit/audit_warning.h"

#include <QMessageBox>

namespace arkwell {

namespace {
const QString kName = QStringLiteral("auditWarning");
}

void showAuditWarning(QWidget& parent, const QString& text) {
    auto* box = parent.findChild<QMessageBox*>(kName);
    if (box == nullptr) {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Audit Log"), text,
                              QMessageBox::Ok, &parent);
        box->setObjectName(kName);
        // A closed box is destroyed, so a later warning builds a new one instead of finding the
        // old.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
    }
    box->setText(text);
    box->show();
    box->raise();
}

}  // namespace arkwell
