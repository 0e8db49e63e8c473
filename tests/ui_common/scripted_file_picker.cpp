/*
 * Stands in for the dialogs: the three overrides pass their kind to answer, which records the
 * request and calls done before it returns.
 */
#include "scripted_file_picker.h"

void ScriptedFilePicker::answer(const QString& kind, const ui::PickerStart& start,
                                const Done& done) {
    requests_ << kind;
    starts_ << start;
    if (answers_.empty()) {
        ++unscripted_;
        done(std::nullopt);
        return;
    }
    // Taken off the queue before done runs, so a callback that asks again gets the following
    // answer.
    auto path = std::move(answers_.front());
    answers_.pop_front();
    done(std::move(path));
}

QStringList ScriptedFilePicker::saveFolders() const {
    QStringList folders;
    // answer appends to both lists together, so one index fits both.
    for (qsizetype i = 0; i < requests_.size(); ++i) {
        if (requests_[i] == QLatin1String("save")) folders << starts_[i].folder;
    }
    return folders;
}

void ScriptedFilePicker::openFile(QWidget*, const ui::PickerStart& start, Done done) {
    answer(QStringLiteral("open"), start, done);
}

void ScriptedFilePicker::saveFile(QWidget*, const ui::PickerStart& start, Done done) {
    answer(QStringLiteral("save"), start, done);
}

void ScriptedFilePicker::openFolder(QWidget*, const ui::PickerStart& start, Done done) {
    answer(QStringLiteral("folder"), start, done);
}
