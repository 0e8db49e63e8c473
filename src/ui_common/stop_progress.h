#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <cstdint>
#include <functional>

namespace ui {

// What a progress dialog of long work shows: its object names let tests find it and its button.
struct StopProgressText {
    QString objectName;
    QString title;
    QString label;
    QString cancelObjectName;
};

// A window-modal progress dialog whose Cancel asks the work to stop and then says "Stopping...";
// it stays open until the work closes it, and deletes itself then. Busy (no range) until the
// caller sets one.
[[nodiscard]] QProgressDialog* showStopProgress(QWidget* parent, const StopProgressText& text,
                                                std::function<void()> requestStop);

// Shows "<what>: done of total" and fills the bar to match; nothing once the dialog is gone or
// its Cancel was pressed (it says "Stopping..." then).
void showStopProgressCount(const QPointer<QProgressDialog>& progress, const QString& what,
                           std::int64_t done, std::int64_t total);

}  // namespace ui
