/*
 * Keeps a numbered map of listeners and calls them in the order of their ids when an account
 * changes. The watch owns the map through a shared pointer and a subscription holds only a weak
 * one, so a subscription may outlive the watch. One mutex covers subscribing, ending and the
 * calls, so a listener must not subscribe to the same watch or end a subscription of it.
 */
#include "core/catalogue/account_watch.h"

#include <map>
#include <mutex>
#include <utility>

namespace ark {

struct AccountWatch::Subscription::Listeners {
    std::mutex mutex;  // held while listeners run, so that an ended subscription is not called
    std::map<std::uint64_t, Listener> byId;
    // Starts at 1, so the 0 of a default subscription matches no entry.
    std::uint64_t nextId = 1;
};

AccountWatch::Subscription::Subscription(std::weak_ptr<Listeners> listeners, std::uint64_t id)
    : listeners_(std::move(listeners)), id_(id) {}

AccountWatch::Subscription& AccountWatch::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far ends first, or its listener would stay in the map with
        // nothing left to remove it.
        end();
        listeners_ = std::move(other.listeners_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

AccountWatch::Subscription::~Subscription() {
    end();
}

void AccountWatch::Subscription::end() {
    // Finds nothing once the watch is gone, or when this subscription is default-made or moved
    // from.
    if (auto listeners = listeners_.lock()) {
        std::lock_guard lock(listeners->mutex);
        listeners->byId.erase(id_);
    }
    listeners_.reset();
}

AccountWatch::AccountWatch() : listeners_(std::make_shared<Subscription::Listeners>()) {}

AccountWatch::~AccountWatch() = default;

AccountWatch::Subscription AccountWatch::subscribe(Listener listener) {
    std::lock_guard lock(listeners_->mutex);
    const std::uint64_t id = listeners_->nextId++;
    listeners_->byId.emplace(id, std::move(listener));
    return Subscription(listeners_, id);
}

void AccountWatch::changed(std::string_view username) const {
    std::lock_guard lock(listeners_->mutex);
    for (const auto& [id, listener] : listeners_->byId) listener(username);
}

}  // namespace ark
