/*
 * Builds a label that starts hidden and fills itself from a background task. The task first lets
 * the session's keys do what owed work they can, then reads the remaining items and turns them
 * into sentences. The result goes back to the UI thread, where the label is shown only if there is
 * text, be it owed work or a read error.
 */
#include "arkwell/users/owed_work_note.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>

#include "arkwell/app/vault_app.h"
#include "core/keys/key_database.h"
#include "core/keys/key_tables.h"
#include "core/keys/owed_work.h"
#include "ui_common/ui_thread.h"

namespace arkwell {

namespace {

const QString kTopHolders = QStringLiteral("a level-10 account, the server or the Megakey");

QString owedSentence(const ark::OwedItem& item, bool converting) {
    if (item.kind == "links") {
        return QStringLiteral(
                   "Keys for levels above %1 of older files will be linked at the next unlock by "
                   "%2.")
            .arg(item.fromStep - 1)
            .arg(kTopHolders);
    }
    if (item.kind == "grant") {
        return QStringLiteral(
                   "The keys of %1's level will be handed to it at the next unlock by an "
                   "administrator of that level or above, the server or the Megakey.")
            .arg(QString::fromStdString(item.username));
    }
    if (converting) {
        return QStringLiteral("A new key generation will be made when the conversion finishes.");
    }
    return QStringLiteral("A new key generation will be made at the next unlock by %1.")
        .arg(kTopHolders);
}

// What is still owed once this session did its part; empty when nothing is.
ark::Result<QString> owedWorkLeft(VaultApp& v, ark::VaultKeys::Snapshot keys) {
    // conn belongs to database, so database has to stay open until both reads below are done.
    auto database = ark::KeyDatabase::open(v.DB.StorageDir());
    if (!database) return std::unexpected(database.error());
    sqlite3* conn = (*database)->connection();
    // Done before the reads, so that they see only what remains. The outcome is dropped because
    // unfinished work shows up in those reads; without keys this step is skipped.
    if (keys) (void)v.DB.DoOwedWork(v.DB.CurrentKeys(std::move(keys)));
    auto state = ark::LevelKeysState(conn);
    if (!state) return std::unexpected(state.error());
    auto items = ark::ReadOwedWork(conn);
    if (!items) return std::unexpected(items.error());
    QStringList sentences;
    for (const ark::OwedItem& item : *items) {
        const QString sentence = owedSentence(item, *state == ark::kLevelKeysConverting);
        // Items that differ only in fields the sentence leaves out would repeat the same line.
        if (!sentences.contains(sentence)) sentences << sentence;
    }
    return sentences.join(QLatin1Char('\n'));
}

}  // namespace

QLabel* owedWorkNote(VaultApp& v) {
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("owedWorkNote"));
    note->setWordWrap(true);
    note->hide();
    // The panel may be replaced while the task runs; the QPointer then turns null and the result
    // is discarded.
    ui::runInBackground([&v, note = QPointer<QLabel>(note), keys = v.Keys.snapshot()]() mutable {
        auto left = owedWorkLeft(v, std::move(keys));
        v.runOnUI([note, left = std::move(left)] {
            if (!note) return;
            const QString text = left ? *left
                                      : QStringLiteral("Owed key work could not be read: %1")
                                            .arg(QString::fromStdString(left.error().message));
            note->setText(text);
            note->setAccessibleName(text);
            note->setVisible(!text.isEmpty());
        });
    });
    return note;
}

}  // namespace arkwell
