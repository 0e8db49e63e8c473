/*
 * Looks up visible widgets by name and presses them, reporting through the return value whether
 * there was one to press.
 */
#include "window_probe.h"

#include <QAbstractButton>
#include <QTest>

QString WindowProbe::errorText() const {
    const auto* box = dialog<QMessageBox>(QStringLiteral("errorDialog"));
    return box ? box->text() : QString();
}

bool WindowProbe::closeMessage(const QString& name) {
    auto* box = dialog<QMessageBox>(name);
    if (!box) return false;
    // The message box needs an OK button, as the result is used unchecked.
    box->button(QMessageBox::Ok)->click();
    return true;
}

bool WindowProbe::closeErrorDialog() {
    return closeMessage(QStringLiteral("errorDialog"));
}

bool WindowProbe::closeInfoDialog() {
    return closeMessage(QStringLiteral("infoDialog"));
}

bool WindowProbe::click(const QString& buttonName) {
    auto* button = visible<QAbstractButton>(buttonName);
    if (!button) return false;
    // True means the click was sent, not that the button acted on it.
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}
