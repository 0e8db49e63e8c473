/*
 * Builds a row of controls that write the name filter, level and order straight into the proxy,
 * and a label that reads tick counts back. Changes in the proxy, whether from these controls or
 * from its source, start a zero-length timer; when it fires, the label is set from the callback's
 * total and the proxy's count of shown ticks. The proxy is held by reference, so it must stay
 * alive as long as the bar handles events.
 */
#include "ui_common/file_filter_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <utility>

#include "core/format.h"
#include "ui_common/file_filter_proxy.h"

namespace ui {

namespace {

struct OrderChoice {
    const char* text;
    FileOrder order;
};

// A row's position here is its index in the combo box, which the constructor uses to look the
// order up again. The box is filled before its signal is connected, so the proxy is not told of
// the first entry; that entry has to match the order the proxy starts with.
constexpr OrderChoice kOrders[] = {
    {"Newest first", FileOrder::Newest},
    {"Oldest first", FileOrder::Oldest},
    {"Name A to Z", FileOrder::NameAscending},
    {"Name Z to A", FileOrder::NameDescending},
    {"Largest first", FileOrder::LargestFirst},
    {"Smallest first", FileOrder::SmallestFirst},
    {"Highest level first", FileOrder::HighestLevelFirst},
    {"Lowest level first", FileOrder::LowestLevelFirst},
};

QLineEdit* nameEntry() {
    auto* name = new QLineEdit;
    name->setObjectName(QStringLiteral("fileFilter"));
    name->setPlaceholderText(QStringLiteral("Filter by name (Ctrl+F)"));
    name->setAccessibleName(QStringLiteral("Filter files by name"));
    name->setClearButtonEnabled(true);
    name->setMinimumWidth(160);
    return name;
}

QComboBox* levelChoice() {
    auto* level = new QComboBox;
    level->setObjectName(QStringLiteral("levelFilter"));
    level->setAccessibleName(QStringLiteral("Show files of level"));
    // Takes index 0, so the label at position n in kLevelLabels becomes item n + 1; the
    // constructor subtracts the one again.
    level->addItem(QStringLiteral("All levels"));
    for (const ark::LevelLabel& label : ark::kLevelLabels) {
        level->addItem(QString::fromUtf8(label.text.data(), qsizetype(label.text.size())));
    }
    return level;
}

QComboBox* orderChoice() {
    auto* order = new QComboBox;
    order->setObjectName(QStringLiteral("fileOrder"));
    order->setAccessibleName(QStringLiteral("Sort files by"));
    for (const OrderChoice& choice : kOrders) order->addItem(QString::fromLatin1(choice.text));
    return order;
}

}  // namespace

QString tickSummaryText(int ticked, int hidden) {
    if (ticked == 0) return {};
    if (hidden == 0) return QStringLiteral("%1 ticked").arg(ticked);
    // The hidden ones are part of ticked, not added to it: 3 and 1 mean that two ticked rows are
    // in view.
    return QStringLiteral("%1 ticked (%2 hidden)").arg(ticked).arg(hidden);
}

FileFilterBar::FileFilterBar(FileFilterProxy& proxy, std::function<int()> tickedTotal)
    : proxy_(proxy),
      tickedTotal_(std::move(tickedTotal)),
      name_(nameEntry()),
      level_(levelChoice()),
      order_(orderChoice()),
      tickSummary_(new QLabel),
      recount_(new QTimer(this)) {
    setObjectName(QStringLiteral("fileFilterBar"));
    tickSummary_->setObjectName(QStringLiteral("tickSummary"));
    // Room for a large count, so that ticking does not shift the row.
    tickSummary_->setMinimumWidth(
        tickSummary_->fontMetrics().horizontalAdvance(tickSummaryText(888, 88)));
    auto* tickAll = new QPushButton(QStringLiteral("Tick all shown"));
    tickAll->setObjectName(QStringLiteral("tickAllShown"));

    // Installed on the bar itself, the layout makes the bar the parent of each widget added, which
    // is how those created without one get an owner.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(name_, 1);
    row->addWidget(level_);
    row->addWidget(order_);
    row->addWidget(tickAll);
    row->addWidget(tickSummary_);

    connect(name_, &QLineEdit::textChanged, this,
            [this](const QString& text) { proxy_.setNameFilter(text); });
    connect(level_, &QComboBox::currentIndexChanged, this, [this](int chosen) {
        // Item 3 filters for label 2; item 0, and the -1 Qt reports for no selection, remove the
        // filter.
        proxy_.setLevelFilter(chosen > 0 ? std::optional<int>(chosen - 1) : std::nullopt);
    });
    connect(order_, &QComboBox::currentIndexChanged, this, [this](int chosen) {
        // An index of -1 would read in front of the table.
        if (chosen >= 0) proxy_.setOrder(kOrders[chosen].order);
    });
    connect(tickAll, &QPushButton::clicked, this, [this] { proxy_.tickAllShown(); });

    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        name_->setFocus(Qt::ShortcutFocusReason);
        name_->selectAll();
    });
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), name_);
    // Limits Escape to the moments when the name entry has the focus; elsewhere in the window the
    // key keeps its usual meaning.
    clear->setContext(Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, name_, &QLineEdit::clear);

    // Ticking all shown rows changes them one by one: count once after the last.
    recount_->setSingleShot(true);
    recount_->setInterval(0);
    connect(recount_, &QTimer::timeout, this, [this] {
        // The total includes rows the filter hides: 5 in total with 3 shown gives "5 ticked (2
        // hidden)".
        const int ticked = tickedTotal_();
        tickSummary_->setText(tickSummaryText(ticked, ticked - proxy_.tickedShown()));
    });
    const auto recount = [this] { updateTickSummary(); };
    connect(&proxy_, &QAbstractItemModel::dataChanged, this, recount);
    connect(&proxy_, &QAbstractItemModel::modelReset, this, recount);
    connect(&proxy_, &QAbstractItemModel::rowsInserted, this, recount);
    connect(&proxy_, &QAbstractItemModel::rowsRemoved, this, recount);
    // A new filter arrives here, since the proxy answers it with invalidate(); the total stays the
    // same then, but the hidden share may not.
    connect(&proxy_, &QAbstractItemModel::layoutChanged, this, recount);
    updateTickSummary();
}

void FileFilterBar::updateTickSummary() {
    // Starting a timer that is already running restarts it, so a burst of calls ends in a single
    // count.
    recount_->start();
}

}  // namespace ui
