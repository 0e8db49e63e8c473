#pragma once

#include <QString>
#include <QStyle>
#include <initializer_list>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ui {

// A vertical box of widgets, without margins.
[[nodiscard]] QWidget* verticalBox(std::initializer_list<QWidget*> widgets);

// A vertical box of widgets, width fixed, centred horizontally and vertically in the screen
// returned.
[[nodiscard]] QWidget* centredColumn(std::initializer_list<QWidget*> widgets, int width);

[[nodiscard]] QLabel* boldLabel(const QString& text, int pointSizeDelta = 0);
[[nodiscard]] QFrame* separator();
// A button that tests can find by objectName.
[[nodiscard]] QPushButton* namedButton(const QString& objectName, const QString& text);
// A single-line entry that tests can find by objectName; the placeholder is its accessible name.
[[nodiscard]] QLineEdit* namedEntry(const QString& objectName, const QString& placeholder);
// A named button with a built-in icon; never a dialog's default, so Enter does not press it.
[[nodiscard]] QPushButton* iconButton(const QString& objectName, const QString& text,
                                      QStyle::StandardPixmap icon);

}  // namespace ui
