#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// The screens' only way to ask for a path. The program uses QtFilePicker; tests script answers.
// Each call returns at once and later hands the chosen path, or nothing when the operator
// cancelled, to done on the UI thread. A save question opens in startFolder, or where the toolkit
// chooses when it is empty.
class FilePicker {
  public:
    using Done = std::function<void(std::optional<QString> path)>;

    virtual ~FilePicker() = default;
    virtual void openFile(QWidget* parent, Done done) = 0;
    virtual void saveFile(QWidget* parent, const QString& startFolder, Done done) = 0;
    virtual void openFolder(QWidget* parent, Done done) = 0;
};

// Window-modal QFileDialogs opened with open(), never exec().
class QtFilePicker final : public FilePicker {
  public:
    void openFile(QWidget* parent, Done done) override;
    void saveFile(QWidget* parent, const QString& startFolder, Done done) override;
    void openFolder(QWidget* parent, Done done) override;
};

}  // namespace ui
