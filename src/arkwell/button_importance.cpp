/*
 * Colours a button through a dynamic property that the selectors of one shared style sheet match,
 * so both looks share padding, focus and disabled rules.
 */
#include "arkwell/button_importance.h"

#include <QPushButton>

namespace arkwell {

namespace {

// One sheet for every marked button; the property picks the colours.
constexpr char kImportanceSheet[] = R"(
QPushButton { border-radius: 4px; padding: 6px 12px; color: white; border: 1px solid; }
QPushButton[importance="warning"] { background: #a86412; border-color: #c98124; }
QPushButton[importance="warning"]:hover { background: #ba7318; }
QPushButton[importance="warning"]:pressed { background: #8c520d; }
QPushButton[importance="danger"] { background: #a8322b; border-color: #c94a42; }
QPushButton[importance="danger"]:hover { background: #bb3c34; }
QPushButton[importance="danger"]:pressed { background: #8a2620; }
QPushButton:focus { border-color: white; }
QPushButton:disabled { background: #5a5a60; color: #9a9aa0; border-color: #5a5a60; }
)";

}  // namespace

void setImportance(QPushButton* button, Importance importance) {
    // The property is set before the sheet because Qt does not restyle a widget when a dynamic
    // property changes later. Anything other than Warning gets the danger look.
    button->setProperty("importance", importance == Importance::Warning ? QStringLiteral("warning")
                                                                        : QStringLiteral("danger"));
    button->setStyleSheet(QString::fromLatin1(kImportanceSheet));
}

}  // namespace arkwell
