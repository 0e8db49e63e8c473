/*
 * Builds the filter and count rows above a file list and wires them to the proxy, which does the
 * filtering, sorting and ticking. Changes in the controls go straight to the proxy; its model
 * signals come back through updateTickSummary(), whose timer lets recount() run once after a
 * burst. A changed listing also rebuilds the level choice. The total of ticks comes from the
 * callbacks in ticks_, because rows that the proxy hides can be ticked too.
 */
#include "ui_common/file_filter_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "core/format.h"
#include "ui_common/file_filter_proxy.h"
#include "ui_common/screen_layout.h"

namespace ui {

namespace {

struct OrderChoice {
    const char* text;
    FileOrder order;
};

// An entry's position here is also its index in the combo box, and the slot for a new order looks
// it up by that index. Newest stands first because a filled combo box starts on its first entry,
// which then agrees with the proxy's initial order.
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

// Where a level choice keeps its index in ark::kLevelLabels; "All levels" has none.
constexpr int kLabelRole = Qt::UserRole;

// The label must be a valid index in ark::kLevelLabels. Its text is a string_view, which need not
// end in a null character, so the length is passed along.
QString levelLabelText(int label) {
    const std::string_view text = ark::kLevelLabels[std::size_t(label)].text;
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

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
    // As wide as the longest label, whichever labels the list offers now.
    level->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    level->addItem(QStringLiteral("All levels"));
    for (int label = 0; label < int(ark::kLevelLabels.size()); ++label) {
        level->addItem(levelLabelText(label));
    }
    // The full set of labels was added just to measure this width. The list is emptied again, and
    // offerListedLevels() fills it with the labels in use.
    level->setMinimumWidth(level->sizeHint().width());
    level->clear();
    return level;
}

QComboBox* orderChoice() {
    auto* order = new QComboBox;
    order->setObjectName(QStringLiteral("fileOrder"));
    order->setAccessibleName(QStringLiteral("Sort files by"));
    for (const OrderChoice& choice : kOrders) order->addItem(QString::fromLatin1(choice.text));
    return order;
}

// A count whose width is kept for a large one, so that counting does not shift the row.
QLabel* reservedCountLabel(const QString& objectName, const QString& widest) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest));
    return label;
}

}  // namespace

QString tickSummaryText(int ticked, int hidden) {
    if (ticked == 0) return {};
    if (hidden == 0) return QStringLiteral("%1 ticked").arg(ticked);
    return QStringLiteral("%1 ticked (%2 hidden)").arg(ticked).arg(hidden);
}

QString shownCountText(int shown, int listed) {
    return QStringLiteral("%1 of %2 shown").arg(shown).arg(listed);
}

// The proxy is kept by reference and must outlive the bar. The sample counts passed to the labels
// set minimum widths, so a longer text can still widen them.
FileFilterBar::FileFilterBar(FileFilterProxy& proxy, Ticks ticks)
    : proxy_(proxy),
      ticks_(std::move(ticks)),
      name_(nameEntry()),
      level_(levelChoice()),
      order_(orderChoice()),
      untickAll_(namedButton(QStringLiteral("untickAll"), QStringLiteral("Untick All"))),
      shownCount_(reservedCountLabel(QStringLiteral("shownCount"), shownCountText(8888, 8888))),
      tickSummary_(reservedCountLabel(QStringLiteral("tickSummary"), tickSummaryText(8888, 888))),
      recount_(new QTimer(this)) {
    setObjectName(QStringLiteral("fileFilterBar"));
    QPushButton* tickAll =
        namedButton(QStringLiteral("tickAllShown"), QStringLiteral("Tick all shown"));

    auto* find = new QHBoxLayout;
    find->setSpacing(10);
    find->addWidget(name_, 1);
    find->addWidget(level_);
    find->addWidget(order_);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(10);
    counts->addWidget(tickAll);
    counts->addWidget(untickAll_);
    counts->addStretch(1);
    counts->addWidget(tickSummary_);
    counts->addWidget(shownCount_);
    // This layout belongs to the bar, so adding the two rows to it makes the bar the parent of
    // their widgets, which were created without one.
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addLayout(find);
    rows->addLayout(counts);

    connect(name_, &QLineEdit::textChanged, this,
            [this](const QString& text) { proxy_.setNameFilter(text); });
    connect(level_, &QComboBox::currentIndexChanged, this, [this] {
        // "All levels" carries no data and so gives an invalid QVariant, which becomes no filter.
        // Testing validity rather than the number keeps label 0 usable.
        const QVariant label = level_->currentData(kLabelRole);
        proxy_.setLevelFilter(label.isValid() ? std::optional<int>(label.toInt()) : std::nullopt);
    });
    connect(order_, &QComboBox::currentIndexChanged, this, [this](int chosen) {
        // The index is -1 when nothing is selected, which must not reach the array.
        if (chosen >= 0) proxy_.setOrder(kOrders[chosen].order);
    });
    connect(tickAll, &QPushButton::clicked, this, [this] { proxy_.tickAllShown(); });
    connect(untickAll_, &QPushButton::clicked, this, [this] {
        ticks_.clear();
        // Ticks of entries no longer listed go too, and no row says so.
        updateTickSummary();
    });

    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        name_->setFocus(Qt::ShortcutFocusReason);
        // With the old text selected, typing replaces it.
        name_->selectAll();
    });
    auto* clear = new QShortcut(QKeySequence(Qt::Key_Escape), name_);
    // Escape clears the text just while the name entry has the focus; elsewhere in the window it
    // keeps its usual effect.
    clear->setContext(Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, name_, &QLineEdit::clear);

    // Ticking all shown rows changes them one by one: count once after the last.
    recount_->setSingleShot(true);
    recount_->setInterval(0);
    connect(recount_, &QTimer::timeout, this, &FileFilterBar::recount);
    const auto later = [this] { updateTickSummary(); };
    connect(&proxy_, &QAbstractItemModel::dataChanged, this, later);
    connect(&proxy_, &QAbstractItemModel::modelReset, this, later);
    connect(&proxy_, &QAbstractItemModel::rowsInserted, this, later);
    connect(&proxy_, &QAbstractItemModel::rowsRemoved, this, later);
    // A new filter makes the proxy invalidate its rows, which is announced as a layout change
    // rather than as rows inserted or removed. Without this connection the shown count would go
    // stale.
    connect(&proxy_, &QAbstractItemModel::layoutChanged, this, later);
    // This signal follows the source model, so it also tells of added or removed rows that the
    // filter hides and the proxy's own row signals leave out.
    connect(&proxy_, &FileFilterProxy::listingChanged, this, [this] {
        offerListedLevels();
        updateTickSummary();
    });
    // The proxy may have had its source before these connections existed, so the first fill and
    // count are done directly.
    offerListedLevels();
    recount();
}

void FileFilterBar::updateTickSummary() {
    // Starting a timer that is already running restarts it, so many calls within one event end in
    // a single recount().
    recount_->start();
}

void FileFilterBar::offerListedLevels() {
    // Read before the list is cleared, since clearing it loses the current entry.
    const QVariant chosen = level_->currentData(kLabelRole);
    std::vector<int> labels = proxy_.listedLabels();
    // The label chosen stays on offer while it is chosen, though its last file went.
    if (chosen.isValid() && std::ranges::find(labels, chosen.toInt()) == labels.end()) {
        // With label 2 chosen and just 0 and 3 listed, the choice offers 0, 2 and 3.
        labels.push_back(chosen.toInt());
        std::ranges::sort(labels);
    }
    // Clearing and refilling move the current index. Unblocked, that would call the level slot
    // with no data and drop the proxy's filter. The same choice is restored below, so the proxy
    // needs no call.
    const QSignalBlocker quiet(level_);
    level_->clear();
    level_->addItem(QStringLiteral("All levels"));
    // addItem() stores the label under Qt::UserRole, which is kLabelRole, so currentData() and
    // findData() find it there.
    for (const int label : labels) level_->addItem(levelLabelText(label), label);
    level_->setCurrentIndex(chosen.isValid() ? level_->findData(chosen, kLabelRole) : 0);
}

void FileFilterBar::recount() {
    const int ticked = ticks_.count();
    // ticks_ counts in the source, tickedShown() among the filtered rows. With 5 ticked and 3 of
    // them shown, the text is "5 ticked (2 hidden)".
    tickSummary_->setText(tickSummaryText(ticked, ticked - proxy_.tickedShown()));
    shownCount_->setText(shownCountText(proxy_.rowCount(), proxy_.listedCount()));
    // Hidden ticks count here as well, so they can be cleared without first lifting the filter.
    untickAll_->setEnabled(ticked > 0);
}

}  // namespace ui
