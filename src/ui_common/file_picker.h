#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// What a file dialog opens with; an empty part leaves the dialog's own choice.
struct PickerStart {
    QString folder{};
    QString fileName{};    // the name a save dialog proposes
    QString nameFilter{};  // e.g. "CSV files (*.csv)"
};

// The screens' only way to ask for a path. The program uses QtFilePicker; tests script answers.
// Each call returns at once and later hands the chosen path, or nothing when the operator
// cancelled, to done on the UI thread.
class FilePicker {
  public:
    using Done = std::function<void(std::optional<QString> path)>;

    virtual ~FilePicker() = default;
    virtual void openFile(QWidget* parent, const PickerStart& start, Done done) = 0;
    virtual void saveFile(QWidget* parent, const PickerStart& start, Done done) = 0;
    virtual void openFolder(QWidget* parent, const PickerStart& start, Done done) = 0;

    // The same, opening where the dialog likes.
    void openFile(QWidget* parent, Done done) { openFile(parent, {}, std::move(done)); }
    void saveFile(QWidget* parent, Done done) { saveFile(parent, {}, std::move(done)); }
    void openFolder(QWidget* parent, Done done) { openFolder(parent, {}, std::move(done)); }
};

// Window-modal QFileDialogs opened with open(), never exec().
class QtFilePicker final : public FilePicker {
  public:
    using FilePicker::openFile;
    using FilePicker::openFolder;
    using FilePicker::saveFile;

    void openFile(QWidget* parent, const PickerStart& start, Done done) override;
    void saveFile(QWidget* parent, const PickerStart& start, Done done) override;
    void openFolder(QWidget* parent, const PickerStart& start, Done done) override;
};

// Where the dialogs for files leaving the vault start: the folder last chosen in one of them,
// else the user's home folder, never the vault's own folder (the working directory).
class OutputFolder {
  public:
    [[nodiscard]] QString start() const;
    // A chosen folder, or the folder of a chosen file.
    void rememberFolder(const QString& folder);
    void rememberFileOf(const QString& filePath);
    void forget() { last_.clear(); }

  private:
    QString last_;
};

}  // namespace ui
