#include <iostream>

#include "mount/mount_command.h"

namespace mount {

int runMount(std::string_view program, const std::filesystem::path&, std::string_view) {
    std::cerr << program << ": this build cannot mount a vault: libfuse3 was not found\n";
    return 1;
}

}  // namespace mount
