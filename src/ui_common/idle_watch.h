#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ui {

// Tells when the application's windows, modal dialogs included, have had no keyboard or mouse
// input for the interval. Any such input starts the wait again.
class IdleWatch final : public QObject {
    Q_OBJECT

  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit IdleWatch(QObject* parent = nullptr);
    ~IdleWatch() override;

    // Zero never reports; the wait starts anew with the new interval.
    void setInterval(std::chrono::milliseconds interval);
    // Waits the whole interval again, as after input.
    void restart();

    // For tests: the time the wait is measured by (the steady clock unless set), and a look at
    // it now rather than when the timer next fires. Setting a clock starts the wait again.
    void setClock(Clock clock);
    void check();

  signals:
    // The interval passed without input; reported once until the next input or restart.
    void idle();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Clock clock_;
    std::chrono::milliseconds interval_{0};
    std::chrono::steady_clock::time_point lastInput_;
    bool reported_ = false;
    // Fires when the interval would end by the clock; check() decides, and waits on if need be.
    QTimer timer_;
};

// "Locked after 10 minutes without use."
[[nodiscard]] QString lockedMessage(int minutes);

}  // namespace ui
