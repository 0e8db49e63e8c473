#include "scripted_file_picker.h"

void ScriptedFilePicker::answer(const QString& kind, const Done& done) {
    requests_ << kind;
    if (answers_.empty()) {
        ++unscripted_;
        done(std::nullopt);
        return;
    }
    auto path = std::move(answers_.front());
    answers_.pop_front();
    done(std::move(path));
}

void ScriptedFilePicker::openFile(QWidget*, Done done) {
    answer(QStringLiteral("open"), done);
}

void ScriptedFilePicker::saveFile(QWidget*, const QString& startFolder, Done done) {
    saveFolders_ << startFolder;
    answer(QStringLiteral("save"), done);
}

void ScriptedFilePicker::openFolder(QWidget*, Done done) {
    answer(QStringLiteral("folder"), done);
}
