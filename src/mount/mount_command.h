#pragma once

#include <filesystem>
#include <string_view>

namespace mount {

// `--mount DIR --user NAME`: asks for the account's password (see readPassword), mounts the
// files the account may see in the vault of the working directory at dir (see FuseMount),
// prints one line on standard output once the folder is ready, and serves it until it is
// unmounted (fusermount3 -u DIR) or SIGINT, SIGTERM or SIGHUP arrives. Exit status 0 after the
// unmount; 1, with the reason on standard error, when there is no vault here, the password is
// wrong or the folder cannot be mounted. Error lines begin with the program's name.
[[nodiscard]] int runMount(std::string_view program, const std::filesystem::path& dir,
                           std::string_view username);

}  // namespace mount
