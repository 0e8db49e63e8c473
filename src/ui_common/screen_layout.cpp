/*
 * Small factories for the widgets screens are built from. What they return has no parent yet, so
 * the caller owns it until it is put into a layout or a window.
 */
#include "ui_common/screen_layout.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

QWidget* verticalBox(std::initializer_list<QWidget*> widgets) {
    auto* column = new QWidget;
    auto* box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    // Adding a widget to the layout makes it a child of column, which deletes it later.
    for (QWidget* widget : widgets) box->addWidget(widget);
    return column;
}

QWidget* centredColumn(std::initializer_list<QWidget*> widgets, int width) {
    QWidget* column = verticalBox(widgets);
    // The fixed width leaves all spare room to the equal stretches on both sides: 400 in a row of
    // 1000 leaves 300 left and right.
    column->setFixedWidth(width);

    auto* screen = new QWidget;
    auto* rows = new QVBoxLayout(screen);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(column);
    row->addStretch();
    rows->addStretch();
    rows->addLayout(row);
    rows->addStretch();
    return screen;
}

QLabel* boldLabel(const QString& text, int pointSizeDelta) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    // The delta counts from the application's font for labels, so headings grow along with it.
    if (pointSizeDelta != 0) font.setPointSize(font.pointSize() + pointSizeDelta);
    label->setFont(font);
    return label;
}

QFrame* separator() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* namedButton(const QString& objectName, const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    return button;
}

QLineEdit* namedEntry(const QString& objectName, const QString& placeholder) {
    auto* entry = new QLineEdit;
    entry->setObjectName(objectName);
    entry->setPlaceholderText(placeholder);
    // A placeholder vanishes once text is typed; the accessible name stays for screen readers.
    entry->setAccessibleName(placeholder);
    return entry;
}

QPushButton* iconButton(const QString& objectName, const QString& text,
                        QStyle::StandardPixmap icon) {
    QPushButton* button = namedButton(objectName, text);
    button->setIcon(QApplication::style()->standardIcon(icon));
    // Push buttons inside a QDialog are auto-default unless told otherwise.
    button->setAutoDefault(false);
    return button;
}

}  // namespace ui
