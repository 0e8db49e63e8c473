#pragma once

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ui {

class FileFilterProxy;

// The ticks of a file list, which live in its source model: every ticked entry, shown or not.
struct Ticks {
    std::function<int()> count;
    std::function<void()> clear;
};

// Two rows above a file list: a name filter (Ctrl+F focuses it, Escape clears it), a level
// choice offering the labels the listed files show, and the sort order; then "Tick all shown",
// "Untick All", how many entries the filter shows, and how many are ticked, with those the
// filter hides counted apart, since the batch actions take them too.
class FileFilterBar final : public QWidget {
    Q_OBJECT

  public:
    FileFilterBar(FileFilterProxy& proxy, Ticks ticks);

    // Counts again once the current event is handled; the bar follows the proxy's own changes
    // by itself.
    void updateTickSummary();

  private:
    void offerListedLevels();
    void recount();

    FileFilterProxy& proxy_;
    Ticks ticks_;
    QLineEdit* name_;
    QComboBox* level_;
    QComboBox* order_;
    QPushButton* untickAll_;
    QLabel* shownCount_;
    QLabel* tickSummary_;
    QTimer* recount_;
};

// "3 ticked (1 hidden)", "3 ticked", or nothing while none is ticked.
[[nodiscard]] QString tickSummaryText(int ticked, int hidden);
// "4 of 30 shown".
[[nodiscard]] QString shownCountText(int shown, int listed);

}  // namespace ui
