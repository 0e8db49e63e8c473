#include "ui_common/ui_thread.h"

#include <QThreadPool>

namespace ui {

void runInBackground(std::function<void()> work) {
    QThreadPool::globalInstance()->start(std::move(work));
}

}  // namespace ui
