#pragma once

#include <QList>
#include <QStringList>
#include <deque>

#include "ui_common/file_picker.h"

// Answers each request with the next scripted answer, at once. A request with nothing scripted
// is answered like a cancel and counted, so a test can tell that it asked too often.
class ScriptedFilePicker final : public ui::FilePicker {
  public:
    using FilePicker::openFile;
    using FilePicker::openFolder;
    using FilePicker::saveFile;

    void answerNext(std::optional<QString> path) { answers_.push_back(std::move(path)); }

    // "open", "save" or "folder", in the order the screens asked.
    [[nodiscard]] const QStringList& requests() const { return requests_; }
    // What each of those requests asked the dialog to open with.
    [[nodiscard]] const QList<ui::PickerStart>& starts() const { return starts_; }
    // The start folder of each save request, in order.
    [[nodiscard]] QStringList saveFolders() const;
    [[nodiscard]] int unscripted() const { return unscripted_; }

    void openFile(QWidget* parent, const ui::PickerStart& start, Done done) override;
    void saveFile(QWidget* parent, const ui::PickerStart& start, Done done) override;
    void openFolder(QWidget* parent, const ui::PickerStart& start, Done done) override;

  private:
    void answer(const QString& kind, const ui::PickerStart& start, const Done& done);

    std::deque<std::optional<QString>> answers_;
    QStringList requests_;
    QList<ui::PickerStart> starts_;
    int unscripted_ = 0;
};
