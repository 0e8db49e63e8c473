/*
 * Binds the lock-after option by address to the caller's int, which must outlive it.
 */
#include "ui_common/lock_after_option.h"

namespace ui {

ark::Option lockAfterOption(int& minutes) {
    return {"lock-after", "Minutes without input before a logged-in session locks (0: never)",
            &minutes, 0};
}

}  // namespace ui
