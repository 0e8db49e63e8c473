#include "ui_common/theme.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

namespace ui {

void applyDarkTheme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QColor window(45, 45, 48);
    const QColor base(26, 26, 28);
    const QColor button(60, 60, 65);
    const QColor text(230, 230, 232);
    const QColor muted(128, 128, 134);
    const QColor accent(52, 132, 228);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, button);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Light, QColor(70, 70, 76));
    palette.setColor(QPalette::Midlight, QColor(60, 60, 66));
    palette.setColor(QPalette::Mid, QColor(44, 44, 48));
    palette.setColor(QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, muted);
    }
    app.setPalette(palette);

    // Fusion draws a check box outline from the Window colour: lighter in lists, so that an
    // empty tick box stands out from the dark rows.
    QPalette itemViews = palette;
    itemViews.setColor(QPalette::Window, QColor(120, 120, 128));
    QApplication::setPalette(itemViews, "QAbstractItemView");

    // Dialogs a shade lighter than the window, so an overlay stands out from the screen below.
    QPalette dialog = palette;
    dialog.setColor(QPalette::Window, QColor(56, 56, 60));
    dialog.setColor(QPalette::Button, QColor(70, 70, 76));
    QApplication::setPalette(dialog, "QDialog");

    // Importance styles: a button with the property "importance" set to one of these.
    app.setStyleSheet(QStringLiteral(
        "QPushButton[importance=\"danger\"] { background-color: #b3312c; color: white;"
        " border: 1px solid #d9534f; border-radius: 3px; padding: 5px 12px; }"
        "QPushButton[importance=\"danger\"]:hover { background-color: #c9403a; }"
        "QPushButton[importance=\"warning\"] { background-color: #a8660f; color: white;"
        " border: 1px solid #d08a2c; border-radius: 3px; padding: 5px 12px; }"
        "QPushButton[importance=\"warning\"]:hover { background-color: #bb7519; }"
        // The colours replace the frame that shows keyboard focus: a light border stands in.
        "QPushButton[importance=\"danger\"]:focus, QPushButton[importance=\"warning\"]:focus"
        " { border-color: white; }"));
}

void setImportance(QPushButton& button, Importance importance) {
    const bool danger = importance == Importance::Danger;
    QPalette palette = button.palette();
    palette.setColor(QPalette::Button, danger ? QColor(178, 40, 40) : QColor(196, 128, 16));
    palette.setColor(QPalette::ButtonText, danger ? Qt::white : Qt::black);
    button.setPalette(palette);
    button.setProperty("importance", danger ? "danger" : "warning");
}

}  // namespace ui
