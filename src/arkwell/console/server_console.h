#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace arkwell {

class VaultApp;

// The server mode's control console: loads the Megakey file, unlocks the vault, starts the HTTPS
// service and the tunnel, shows the console log and copies the tunnel key.
void showOstrelUI(VaultApp& v);

// The 64 characters that follow the last "TCP TUNNEL KEY (COPY THIS):" line of log, if present.
[[nodiscard]] std::optional<std::string> tunnelKeyIn(std::string_view log);

}  // namespace arkwell
