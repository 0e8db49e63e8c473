#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>

// Finds and presses what a screen of window shows, by objectName.
class WindowProbe {
  public:
    explicit WindowProbe(QMainWindow& window) : probed_(window) {}

    // A widget of the current screen by objectName, or null.
    template <class T = QWidget>
    [[nodiscard]] T* screenChild(const QString& name) const {
        QWidget* content = probed_.centralWidget();
        return content ? content->findChild<T*>(name) : nullptr;
    }
    // A visible widget anywhere in the window or its dialogs, by objectName, or null.
    template <class T = QWidget>
    [[nodiscard]] T* visible(const QString& name) const {
        for (T* candidate : probed_.findChildren<T*>(name)) {
            if (candidate->isVisible()) return candidate;
        }
        return nullptr;
    }
    template <class T = QDialog>
    [[nodiscard]] T* dialog(const QString& name) const {
        return visible<T>(name);
    }
    // The text of the visible error dialog, or a null string.
    [[nodiscard]] QString errorText() const;
    // Each returns false when there is nothing visible to press.
    [[nodiscard]] bool closeErrorDialog();
    [[nodiscard]] bool closeInfoDialog();
    [[nodiscard]] bool click(const QString& buttonName);

  private:
    [[nodiscard]] bool closeMessage(const QString& name);

    QMainWindow& probed_;
};
