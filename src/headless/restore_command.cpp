/*
 * Leaves the whole restore to ark::RestoreGeneration and turns its result into an exit status and
 * text.
 */
#include "headless/restore_command.h"

#include <iostream>

#include "core/backup/restore.h"

namespace headless {

int runRestore(std::string_view program, const std::filesystem::path& generation,
               const std::filesystem::path& dir) {
    if (auto restored = ark::RestoreGeneration(generation, dir); !restored) {
        std::cerr << program << ": restore failed: " << restored.error().message << "\n";
        return 1;
    }
    // The start commands repeat dir as it was given, so a relative path holds only from the
    // current working directory. FILE is for the reader to fill in.
    std::cout << "Restored " << generation.string() << " into " << dir.string() << ".\n"
              << "Accounts and passwords are as they were when the generation was taken.\n"
              << "Start it with: cd " << dir.string() << " && arkwell\n"
              << "or headless:   cd " << dir.string() << " && arkwell-server -megakey FILE\n";
    return 0;
}

}  // namespace headless
