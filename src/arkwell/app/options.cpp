#include "arkwell/app/options.h"

#include <iterator>

#include "ui_common/lock_after_option.h"

namespace arkwell {

std::vector<Option> optionTable(ProgramOptions& options) {
    auto table = headless::serviceOptions(options);
    table.push_back({"headless", "Run the server mode without a window, unlocked with -megakey",
                     &options.headless});
    std::ranges::move(headless::vaultCommandOptions(options), std::back_inserter(table));
    table.push_back(ui::lockAfterOption(options.lockAfter));
    return table;
}

}  // namespace arkwell
