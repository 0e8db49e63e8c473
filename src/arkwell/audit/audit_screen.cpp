/*
 * Builds the audit screen and wires it to an AuditLogModel. A change in the filter widgets runs
 * restart, which turns their state into an AuditFilter and hands it to the model; the model's
 * signals then drive the status line and the selection in the table. The chain banner can send the
 * model looking for a row by id, and the export takes the filter the model currently holds.
 * Filters, model and widgets hang below one screen widget, so they go when it goes.
 */
#include "arkwell/audit/audit_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

#include "arkwell/app/session_check.h"
#include "arkwell/app/vault_app.h"
#include "arkwell/audit/audit_chain_banner.h"
#include "arkwell/audit/audit_export.h"
#include "arkwell/audit/audit_log_model.h"
#include "arkwell/dashboard/dashboard.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

QString allActions() {
    return QStringLiteral("All actions");
}

// The year has to come first: dividing a chrono year by two plain integers reads them as month and
// day.
std::chrono::year_month_day toDay(const QDate& date) {
    return std::chrono::year(date.year()) / date.month() / date.day();
}

// A day limit that is off until its box is ticked.
struct DayLimit {
    // Both widgets start without a parent and are not deleted here; the layout in Filters::row()
    // gives them one.
    QCheckBox* on;
    QDateEdit* date;

    DayLimit(const QString& name, const QString& label, const QString& whatItLimits) {
        on = new QCheckBox(label);
        on->setObjectName(name + QStringLiteral("On"));
        on->setAccessibleName(QStringLiteral("Limit the %1 day").arg(whatItLimits));
        // Starts at today's date in UTC, matching the table's times, which are shown in UTC too.
        // Near midnight this can differ from the local date.
        date = new QDateEdit(QDateTime::currentDateTimeUtc().date());
        date->setObjectName(name + QStringLiteral("Date"));
        date->setAccessibleName(QStringLiteral("The %1 day, UTC").arg(whatItLimits));
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        date->setEnabled(false);
        // The date can be edited only while the box is ticked, which matches value(): an unticked
        // box gives no limit, whatever date is showing.
        QObject::connect(on, &QCheckBox::toggled, date, &QDateEdit::setEnabled);
    }
    [[nodiscard]] std::optional<std::chrono::year_month_day> value() const {
        if (!on->isChecked()) return std::nullopt;
        return toDay(date->date());
    }
};

// A QObject so that the screen can own it as a child. The signal handlers keep a plain pointer to
// it, so it has to live as long as they do.
struct Filters : QObject {
    QLineEdit* user;
    QComboBox* action;
    DayLimit from{QStringLiteral("auditFrom"), QStringLiteral("&From"), QStringLiteral("first")};
    DayLimit to{QStringLiteral("auditTo"), QStringLiteral("&To"), QStringLiteral("last")};

    Filters(const ark::AuditChoices& choices, QObject* parent) : QObject(parent) {
        user = new QLineEdit;
        user->setObjectName(QStringLiteral("auditUserFilter"));
        user->setPlaceholderText(QStringLiteral("Any user"));
        user->setAccessibleName(QStringLiteral("Filter by user"));
        user->setClearButtonEnabled(true);
        QStringList actors;
        for (const std::string& actor : choices.actors) actors << QString::fromStdString(actor);
        auto* completer = new QCompleter(actors, user);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        user->setCompleter(completer);

        action = new QComboBox;
        action->setObjectName(QStringLiteral("auditActionFilter"));
        action->setAccessibleName(QStringLiteral("Filter by action"));
        // Index 0 stands for no action filter, and value() relies on that position, so this entry
        // has to be added before the real actions.
        action->addItem(allActions());
        for (const std::string& name : choices.actions) {
            action->addItem(QString::fromStdString(name));
        }
    }

    [[nodiscard]] ark::AuditFilter value() const {
        ark::AuditFilter filter;
        // Blanks around the name do not count: "  bob " filters by "bob", and a field with nothing
        // but blanks sets no actor at all.
        if (!user->text().trimmed().isEmpty()) filter.actor = user->text().trimmed().toStdString();
        if (action->currentIndex() > 0) filter.action = action->currentText().toStdString();
        filter.from = from.value();
        filter.to = to.value();
        return filter;
    }

    // Makes a new bar and moves the existing input widgets into it. Call it once: a second bar
    // would take the widgets away from the first. The caller places the bar in a layout, which
    // gives it an owner.
    [[nodiscard]] QWidget* row() const {
        auto* bar = new QWidget;
        auto* box = new QHBoxLayout(bar);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        auto* userLabel = new QLabel(QStringLiteral("&User:"));
        userLabel->setBuddy(user);
        auto* actionLabel = new QLabel(QStringLiteral("&Action:"));
        actionLabel->setBuddy(action);
        box->addWidget(userLabel);
        box->addWidget(user, 2);
        box->addSpacing(8);
        box->addWidget(actionLabel);
        box->addWidget(action, 1);
        box->addSpacing(8);
        for (const DayLimit* limit : {&from, &to}) {
            box->addWidget(limit->on);
            box->addWidget(limit->date);
        }
        return bar;
    }
};

QTableView* auditTable(AuditLogModel* model) {
    auto* table = new QTableView;
    table->setObjectName(QStringLiteral("auditTable"));
    table->setAccessibleName(QStringLiteral("Audit rows, newest first"));
    // The model comes before the column widths below, because the header has no sections to resize
    // until it knows the columns.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Fixed row heights keep a long table cheap to lay out.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 10);
    QHeaderView* header = table->horizontalHeader();
    // Details is the last column and takes whatever width is left, which is why no width is set
    // for it below.
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    const QFontMetrics metrics(table->font());
    // Widths are measured from sample texts in the table's own font, plus some room for padding,
    // so they follow the font size instead of being fixed pixel counts.
    const auto width = [&](const QString& sample) {
        return metrics.horizontalAdvance(sample) + 24;
    };
    header->resizeSection(AuditLogModel::Id, width(QStringLiteral("0000000")));
    header->resizeSection(AuditLogModel::Time, width(QStringLiteral("0000-00-00 00:00:00 UTC")));
    header->resizeSection(AuditLogModel::User, width(QStringLiteral("MMMMMMMMMMMMMM")));
    header->resizeSection(AuditLogModel::Action, width(QStringLiteral("MMMMMMMMMMMMMMM")));
    return table;
}

QString statusText(const AuditLogModel& model) {
    const int shown = model.rowCount();
    // The count and the first page arrive independently. Until the count is in, matching() is -1
    // and no total can be named, even if rows are already in the table. This test has to stay
    // apart from the one for 0, which means that nothing matches.
    if (model.matching() < 0) return QStringLiteral("Loading...");
    if (model.matching() == 0) return QStringLiteral("No audit rows match.");
    const QString loaded =
        QStringLiteral("%L1 of %L2 rows loaded").arg(shown).arg(model.matching());
    // With 300 rows in and 1250 matching, an English locale reads "300 of 1,250 rows loaded",
    // followed by the loading note or a full stop.
    return model.loading() ? loaded + QStringLiteral(", loading more...") : loaded + '.';
}

}  // namespace

void ShowAuditLog(VaultApp& v) {
    // Comes first so that a refused session reads nothing from the database and leaves the current
    // screen in place.
    if (!adminScreenMayOpen(v)) return;
    // Choices missing after a failed read leave the filters usable: a user can still be typed.
    const ark::AuditChoices choices = v.DB.GetAuditChoices().value_or(ark::AuditChoices{});

    auto* screen = new QWidget;
    screen->setObjectName(QStringLiteral("auditScreen"));
    QLabel* title = ui::boldLabel(QStringLiteral("Audit Log"), 2);
    title->setObjectName(QStringLiteral("auditTitle"));

    auto* filters = new Filters(choices, screen);
    auto* model = new AuditLogModel(v.DB, screen);
    QTableView* table = auditTable(model);

    auto* status = new QLabel(QStringLiteral("Loading..."));
    status->setObjectName(QStringLiteral("auditStatus"));
    QPushButton* exportCsv =
        ui::iconButton(QStringLiteral("exportAuditButton"), QStringLiteral("Export CSV..."),
                       QStyle::SP_DialogSaveButton);
    QPushButton* close = ui::iconButton(QStringLiteral("closeAuditButton"), QStringLiteral("Close"),
                                        QStyle::SP_DialogCloseButton);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status, 1);
    bottom->addWidget(exportCsv);
    bottom->addWidget(close);

    auto* rows = new QVBoxLayout(screen);
    rows->setContentsMargins(12, 10, 12, 12);
    rows->setSpacing(10);
    rows->addWidget(title);
    // The first broken row the band names is where the administrator looks next.
    rows->addWidget(auditChainBanner(v, [model](std::int64_t id) { model->seekRow(id); }));
    rows->addWidget(ui::separator());
    rows->addWidget(filters->row());
    rows->addWidget(table, 1);
    rows->addLayout(bottom);

    // A new filter starts the list over from its newest row, at the top.
    const auto restart = [model, filters, table] {
        table->scrollToTop();
        model->setFilter(filters->value());
    };
    QObject::connect(filters->user, &QLineEdit::textChanged, screen, restart);
    // Connected after Filters has filled the box: adding the first entry changes the current index
    // and would otherwise start a read of its own.
    QObject::connect(filters->action, &QComboBox::currentIndexChanged, screen, restart);
    for (const DayLimit* limit : {&filters->from, &filters->to}) {
        QObject::connect(limit->on, &QCheckBox::toggled, screen, restart);
        QObject::connect(limit->date, &QDateEdit::dateChanged, screen, restart);
    }

    QObject::connect(model, &AuditLogModel::stateChanged, status,
                     [status, model] { status->setText(statusText(*model)); });
    // The model emits this after the row has been inserted, so the index exists in the table by
    // the time it is selected and centred.
    QObject::connect(model, &AuditLogModel::rowReached, table, [table](int row) {
        table->selectRow(row);
        table->scrollTo(table->model()->index(row, 0), QAbstractItemView::PositionAtCenter);
    });
    QObject::connect(model, &AuditLogModel::failed, status, [status](const QString& message) {
        status->setText(QStringLiteral("The audit log could not be read: %1").arg(message));
    });
    // Takes the filter and count at the moment of the click. The count may still be -1, which
    // exportAuditLog accepts as not known.
    QObject::connect(exportCsv, &QPushButton::clicked, screen,
                     [&v, model] { exportAuditLog(v, model->filter(), model->matching()); });
    const auto back = [&v] { ShowDashboard(v); };
    QObject::connect(close, &QPushButton::clicked, screen, back);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), screen);
    // Escape works while the focus is on this screen or a widget inside it, so an Escape pressed
    // in a separate dialog does not also leave the screen.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, screen, back);

    // Runs after the connections above, since asking for the first page already emits
    // stateChanged. It also fills the table without waiting for a first filter change.
    model->setFilter(filters->value());
    v.Window.setContent(screen);
    // Puts the keyboard focus inside the screen, which the Escape shortcut needs, and lets the
    // arrow keys move through the rows.
    table->setFocus();
}

}  // namespace arkwell
