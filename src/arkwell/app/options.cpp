/*
 * Builds the option table, whose entries point into the caller's ProgramOptions, and checks the
 * mount options against the others by the values found there.
 */
#include "arkwell/app/options.h"

#include <iterator>

#include "ui_common/lock_after_option.h"

namespace arkwell {

// The entries hold addresses of fields in options, so it must outlive the table and stay where it
// is.
std::vector<Option> optionTable(ProgramOptions& options) {
    auto table = headless::serviceOptions(options);
    table.push_back({"headless", "Run the server mode without a window, unlocked with -megakey",
                     &options.headless});
    std::ranges::move(headless::vaultCommandOptions(options), std::back_inserter(table));
    table.push_back(ui::lockAfterOption(options.lockAfter));
    table.push_back({"mount",
                     "Mount the files of -user at this folder, read-only, and serve it "
                     "until it is unmounted; no window",
                     &options.mount});
    table.push_back(
        {"user", "With -mount: the account, whose password is asked for", &options.user});
    return table;
}

std::string mountConflict(const ProgramOptions& options) {
    const bool mounting = !options.mount.empty();
    // Tested before the early return below, so a lone -user is reported rather than ignored.
    if (!options.user.empty() && !mounting) return "-user goes with -mount";
    if (!mounting) return "";
    if (options.user.empty()) return "-mount needs -user";
    // With mount, user and verify set the text below comes back; with mount and user alone, "".
    if (options.headless || options.verify || options.auditExport || !options.backup.empty() ||
        !options.restore.empty() || !options.megakey.empty()) {
        return "-mount goes with none of -headless, -megakey, -verify, -audit-export, -backup, "
               "-restore";
    }
    return "";
}

}  // namespace arkwell
