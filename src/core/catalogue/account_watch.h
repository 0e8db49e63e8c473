#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace ark {

// Tells whoever keeps something derived from an account (a verified password, a role, a level)
// that the account changed: its password was set anew, its rights changed, or it was deleted.
class AccountWatch {
  public:
    using Listener = std::function<void(std::string_view username)>;

    // Ends the listening when destroyed; once that returns, the listener is not running and is
    // not called again.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&&) noexcept;
        ~Subscription();

      private:
        friend class AccountWatch;
        struct Listeners;
        Subscription(std::weak_ptr<Listeners> listeners, std::uint64_t id);
        void end();
        std::weak_ptr<Listeners> listeners_;
        std::uint64_t id_ = 0;
    };

    AccountWatch();
    ~AccountWatch();

    [[nodiscard]] Subscription subscribe(Listener listener);
    // Called after the change is stored: a reader that looks afterwards sees the new state.
    void changed(std::string_view username) const;

  private:
    std::shared_ptr<Subscription::Listeners> listeners_;
};

}  // namespace ark
