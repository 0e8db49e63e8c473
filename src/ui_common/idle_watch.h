#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace ui {

// Tells when the application's windows, modal dialogs included, have had no keyboard or mouse
// input for the interval. Any such input starts the wait again.
class IdleWatch final : public QObject {
    Q_OBJECT

  public:
    explicit IdleWatch(QObject* parent = nullptr);
    ~IdleWatch() override;

    // Zero never reports; the wait starts anew with the new interval.
    void setInterval(std::chrono::milliseconds interval);
    // Waits the whole interval again, as after input.
    void restart();

  signals:
    // The interval passed without input; reported once until the next input or restart.
    void idle();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTimer timer_;
};

// "Locked after 10 minutes without use."
[[nodiscard]] QString lockedMessage(int minutes);

}  // namespace ui
