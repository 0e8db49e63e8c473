#pragma once

class QPushButton;

namespace arkwell {

// How much weight an action carries; warning and danger buttons are coloured so that they are
// not pressed by habit.
enum class Importance { Warning, Danger };

// Marks the button (its "importance" property: "warning" or "danger") and styles it to match.
void setImportance(QPushButton* button, Importance importance);

}  // namespace arkwell
