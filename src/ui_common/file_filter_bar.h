#pragma once

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace ui {

class FileFilterProxy;

// The row above a file list: a name filter (Ctrl+F focuses it, Escape clears it), a level
// choice, the sort order, "Tick all shown", and how many entries are ticked, with those the
// filter hides counted apart, since the batch actions take them too.
class FileFilterBar final : public QWidget {
    Q_OBJECT

  public:
    // tickedTotal counts every ticked entry, shown or not.
    FileFilterBar(FileFilterProxy& proxy, std::function<int()> tickedTotal);

    // Counts again once the current event is handled; the bar follows the proxy's own changes
    // by itself.
    void updateTickSummary();

  private:
    FileFilterProxy& proxy_;
    std::function<int()> tickedTotal_;
    QLineEdit* name_;
    QComboBox* level_;
    QComboBox* order_;
    QLabel* tickSummary_;
    QTimer* recount_;
};

// "3 ticked (1 hidden)", "3 ticked", or nothing while none is ticked.
[[nodiscard]] QString tickSummaryText(int ticked, int hidden);

}  // namespace ui
