/*
 * Reads one line of standard input as a password, with a prompt and echo turned off only when that
 * input is a terminal.
 */
#include "mount/password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>

namespace mount {

namespace {

// Echo is off while this lives, and back as it was after.
class EchoOff {
  public:
    EchoOff() : on_(::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!on_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The newline is still echoed, so that later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff() {
        if (on_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    termios saved_{};
    bool on_;
};

}  // namespace

ark::Result<std::string> readPassword(std::string_view prompt) {
    // Declared outside the branch so that echo stays off through getline.
    std::optional<EchoOff> echoOff;
    if (::isatty(STDIN_FILENO) != 0) {
        std::cerr << prompt << std::flush;
        echoOff.emplace();
    }
    std::string password;
    if (!std::getline(std::cin, password)) return ark::fail("no password given");
    // getline removes only the \n, so input with \r\n line ends would otherwise keep the \r.
    if (password.ends_with('\r')) password.pop_back();
    return password;
}

}  // namespace mount
