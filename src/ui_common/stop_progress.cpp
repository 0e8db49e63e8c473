/*
 * Opens a progress dialog and updates its text and bar while the work runs. The count function
 * takes the dialog as a QPointer, which turns null once the dialog has deleted itself, so late
 * counts are dropped.
 */
#include "ui_common/stop_progress.h"

#include <QPushButton>
#include <utility>

namespace ui {

QProgressDialog* showStopProgress(QWidget* parent, const StopProgressText& text,
                                  std::function<void()> requestStop) {
    auto* progress = new QProgressDialog(parent);
    progress->setObjectName(text.objectName);
    progress->setWindowTitle(text.title);
    progress->setLabelText(text.label);
    progress->setRange(0, 0);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(text.cancelObjectName);
    progress->setCancelButton(cancel);
    progress->setWindowModality(Qt::WindowModal);
    // Otherwise a full bar, such as 3 of 3, would reset and hide the dialog before the work closes
    // it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setMinimumWidth(360);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(progress, &QProgressDialog::canceled, progress,
                     [progress, requestStop = std::move(requestStop)] {
                         requestStop();
                         progress->setLabelText(QStringLiteral("Stopping..."));
                     });
    progress->show();
    return progress;
}

void showStopProgressCount(const QPointer<QProgressDialog>& progress, const QString& what,
                           std::int64_t done, std::int64_t total) {
    if (!progress || progress->wasCanceled()) return;
    progress->setLabelText(QStringLiteral("%1: %2 of %3").arg(what).arg(done).arg(total));
    // The maximum goes first: the bar ignores a value above its current range.
    progress->setMaximum(static_cast<int>(total));
    progress->setValue(static_cast<int>(done));
}

}  // namespace ui
