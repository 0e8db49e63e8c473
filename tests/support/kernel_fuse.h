#pragma once

// What the tests of the mounted vault need from the machine: the kernel's FUSE and fusermount3,
// and a look at what is mounted where.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace ark::testing {

// Why this machine cannot mount through FUSE, or "" when it can.
inline std::string whyNoKernelFuse() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
    if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) {
        return "fusermount3 is not installed (Debian package fuse3)";
    }
    return "";
}

// Whether the kernel lists a mount at folder.
inline bool isMountPoint(const std::filesystem::path& folder) {
    std::error_code error;
    const auto path = std::filesystem::canonical(folder, error);
    if (error) return false;
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = " " + path.string() + " ";
    for (std::string line; std::getline(mounts, line);) {
        if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
}

// Lazily, so that a mount whose files a failed test still holds goes as well. False when
// fusermount3 failed (nothing was mounted there, for one).
inline bool unmountLazily(const std::filesystem::path& folder) {
    const std::string command = "fusermount3 -u -z '" + folder.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

}  // namespace ark::testing
