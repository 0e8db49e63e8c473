#pragma once

#include <QStringList>
#include <deque>

#include "ui_common/file_picker.h"

// Answers each request with the next scripted answer, at once. A request with nothing scripted
// is answered like a cancel and counted, so a test can tell that it asked too often.
class ScriptedFilePicker final : public ui::FilePicker {
  public:
    void answerNext(std::optional<QString> path) { answers_.push_back(std::move(path)); }

    // "open", "save" or "folder", in the order the screens asked.
    [[nodiscard]] const QStringList& requests() const { return requests_; }
    [[nodiscard]] int unscripted() const { return unscripted_; }
    // The start folder of each save request, in order.
    [[nodiscard]] const QStringList& saveFolders() const { return saveFolders_; }

    void openFile(QWidget* parent, Done done) override;
    void saveFile(QWidget* parent, const QString& startFolder, Done done) override;
    void openFolder(QWidget* parent, Done done) override;

  private:
    void answer(const QString& kind, const Done& done);

    std::deque<std::optional<QString>> answers_;
    QStringList requests_;
    QStringList saveFolders_;
    int unscripted_ = 0;
};
