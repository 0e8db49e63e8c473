/*
 * Keeps an append-only text with listeners, and one replaceable current log that the logging
 * functions write to. Each caller loads its own shared_ptr to that log, so a reset in the middle
 * of an append leaves the old log alive until the append is done.
 */
#include "server/console_log.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace ark {

namespace {
std::atomic<std::shared_ptr<ConsoleLog>> currentLog;

std::string localClock() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    // "HH:MM:SS" takes 8 characters and a terminator, 9 of the 16.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}
}  // namespace

void ConsoleLog::append(std::string_view text) {
    std::lock_guard order(appendOrder_);
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        text_.append(text);
        // Copied so that mutex_ is free during the calls; a listener that reads text() would
        // otherwise deadlock.
        listeners = listeners_;
    }
    for (const auto& listener : listeners) (*listener)(text);
}

std::string ConsoleLog::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

// Past text is not replayed to a new listener.
void ConsoleLog::subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::make_shared<Listener>(std::move(listener)));
}

std::shared_ptr<ConsoleLog> ostrelLogData() {
    return currentLog.load();
}

std::shared_ptr<ConsoleLog> resetOstrelLog() {
    auto log = std::make_shared<ConsoleLog>();
    currentLog.store(log);
    return log;
}

void logMsg(std::string_view msg) {
    if (auto log = currentLog.load()) log->append(std::string(msg) + "\n");
}

void logWithTime(std::string_view msg) {
    if (auto log = currentLog.load())
        log->append("[" + localClock() + "] " + std::string(msg) + "\n");
}

}  // namespace ark
