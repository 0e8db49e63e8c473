/*
 * Builds a band that shows a busy state at once and is filled in later with the outcome of the
 * chain check. auditChainBanner takes a snapshot of the session's keys, verifies the chain on a
 * background task and returns the widget without waiting. The outcome comes back to the UI thread,
 * where showResult picks the error, broken or intact form. It is dropped if the band was deleted
 * or the session has ended by then.
 */
#include "arkwell/audit/audit_chain_banner.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "arkwell/app/vault_app.h"
#include "core/audit/audit_verify.h"
#include "ui_common/screen_layout.h"

namespace arkwell {

namespace {

// Readable on the dark and the light palette alike: white on the danger buttons' red.
constexpr auto kDangerStyle =
    "QLabel { background-color: #b3312c; color: white; border-radius: 3px; padding: 6px 8px; }";

// Plain pointers into one widget tree: the layouts make widget the owner of the others. Copies
// refer to the same widgets and are valid only as long as widget lives.
struct Banner {
    QWidget* widget;
    QLabel* state;
    QProgressBar* busy;
    QWidget* checkpointRow;
    QLineEdit* checkpoint;
};

// With 1 row checked the text ends in "1 row checked."; with 1200 it says "rows" and groups the
// digits by the locale. Newest rows without a tag add a warning but do not make the chain count as
// broken; with none of them nothing is added.
QString intactText(const ark::AuditChainState& chain) {
    QString text =
        QStringLiteral("Chain intact up to now: %L1 %2 checked.")
            .arg(chain.rowsChecked)
            .arg(chain.rowsChecked == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    // Rows this program wrote without the key are chained by the time the check reads them.
    if (chain.unchained == 1) {
        text += QStringLiteral(
            " The newest row carries no tag: written without the key, and not by this program, "
            "which never chains it; the next row it writes shows it as a break.");
    } else if (chain.unchained > 1) {
        text += QStringLiteral(
                    " The newest %L1 rows carry no tag: written without the key, and not by this "
                    "program, which never chains them; the next row it writes shows them as a "
                    "break.")
                    .arg(chain.unchained);
    }
    return text;
}

void showDanger(const Banner& banner, const QString& text) {
    banner.state->setText(text);
    banner.state->setStyleSheet(QString::fromLatin1(kDangerStyle));
    banner.state->setProperty("importance", QStringLiteral("danger"));
}

// Expects a fresh band and runs once for it: the danger style is set here and not taken back. The
// checkpoint row appears only for an intact chain that has a checkpoint, so a failed or broken
// check offers nothing to copy.
void showResult(const Banner& banner, const ark::Result<ark::AuditChainState>& chain) {
    banner.busy->hide();
    if (!chain) {
        showDanger(banner, QStringLiteral("The audit chain could not be checked: %1")
                               .arg(QString::fromStdString(chain.error().message)));
        return;
    }
    // Set only when a break was found; its message says where.
    if (chain->broken) {
        showDanger(banner, QStringLiteral("Audit chain broken: %1")
                               .arg(QString::fromStdString(chain->broken->message)));
        return;
    }
    banner.state->setText(intactText(*chain));
    if (!chain->checkpoint.empty()) {
        banner.checkpoint->setText(QString::fromStdString(chain->checkpoint));
        banner.checkpointRow->show();
    }
}

Banner makeBanner() {
    Banner banner{};
    banner.widget = new QWidget;
    banner.widget->setObjectName(QStringLiteral("auditChain"));
    banner.state = new QLabel(QStringLiteral("Checking the audit chain..."));
    banner.state->setObjectName(QStringLiteral("auditChainState"));
    banner.state->setWordWrap(true);
    banner.state->setTextInteractionFlags(Qt::TextSelectableByMouse);
    banner.busy = new QProgressBar;
    banner.busy->setObjectName(QStringLiteral("auditChainBusy"));
    banner.busy->setAccessibleName(QStringLiteral("Checking the audit chain"));
    // An empty range shows movement without a percentage, since the check reports no progress.
    banner.busy->setRange(0, 0);
    banner.busy->setMaximumHeight(8);

    // Read-only but selectable and reachable by Tab, so the checkpoint can be noted elsewhere.
    banner.checkpoint = new QLineEdit;
    banner.checkpoint->setObjectName(QStringLiteral("auditCheckpoint"));
    banner.checkpoint->setAccessibleName(QStringLiteral("Checkpoint"));
    banner.checkpoint->setReadOnly(true);
    banner.checkpoint->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QPushButton* copy = ui::iconButton(QStringLiteral("copyCheckpointButton"),
                                       QStringLiteral("Copy"), QStyle::SP_FileDialogContentsView);
    copy->setAccessibleName(QStringLiteral("Copy the checkpoint"));
    // The text is read at the click, not now, because the field is still empty until showResult
    // fills it. The field is also the connection's context, so the connection ends with it.
    QObject::connect(copy, &QPushButton::clicked, banner.checkpoint, [field = banner.checkpoint] {
        QApplication::clipboard()->setText(field->text());
    });
    banner.checkpointRow = new QWidget;
    auto* row = new QHBoxLayout(banner.checkpointRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Checkpoint:")));
    row->addWidget(banner.checkpoint, 1);
    row->addWidget(copy);
    // Stays hidden until showResult has a checkpoint for it.
    banner.checkpointRow->hide();

    auto* rows = new QVBoxLayout(banner.widget);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addWidget(banner.state);
    rows->addWidget(banner.busy);
    rows->addWidget(banner.checkpointRow);
    return banner;
}

}  // namespace

// The returned widget has no parent yet, so the caller must put it into a layout or delete it.
QWidget* auditChainBanner(VaultApp& v, std::function<void(std::int64_t id)> brokenRow) {
    const Banner banner = makeBanner();
    // Holds the keys weakly, to tell later whether this session still lasts; the snapshot below is
    // what keeps them alive for the check.
    const SessionKey session(v.Keys);
    SessionKeysHolder::Snapshot key = session.get();
    if (!key) {
        // Without a session no task starts, and the band shows the failure at once.
        showResult(banner, ark::fail("the vault is locked"));
        return banner.widget;
    }
    // The pointers in Banner cannot tell that their widgets are gone; this one turns null when the
    // band is deleted.
    const QPointer<QWidget> alive(banner.widget);
    ui::runLongInBackground(
        [&v, key = std::move(key), session, banner, alive, brokenRow = std::move(brokenRow)] {
            auto chain = ark::VerifyAuditChain(v.DB, key->auditKey());
            v.runOnUI([session, banner, alive, brokenRow, chain = std::move(chain)] {
                // The screen may have been left, or the user logged out, while the check ran. Both
                // tests come before the band is touched or brokenRow is called, as the caller's
                // screen may be gone too.
                if (!alive || !session.lasts()) return;
                showResult(banner, chain);
                // A cut with no row left names none.
                if (chain && chain->broken && chain->broken->rowId > 0)
                    brokenRow(chain->broken->rowId);
            });
        });
    return banner.widget;
}

}  // namespace arkwell
