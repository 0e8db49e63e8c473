#include "server/console_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ark {
namespace {

TEST(ConsoleLog, AppendersFormatTheirLines) {
    auto log = resetOstrelLog();
    logMsg("plain");
    logWithTime("stamped");
    EXPECT_TRUE(
        std::regex_match(log->text(), std::regex("plain\n\\[\\d{2}:\\d{2}:\\d{2}\\] stamped\n")))
        << log->text();
}

TEST(ConsoleLog, ListenersSeeEveryAppendInTheOrderOfTheText) {
    auto log = resetOstrelLog();
    std::string seen;  // written only by listeners, which run one append at a time
    log->subscribe([&seen](std::string_view appended) { seen.append(appended); });
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                logMsg("writer " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    writers.clear();
    EXPECT_EQ(seen, log->text());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2000);
}

TEST(ConsoleLog, ANewLogStartsEmptyAndTheOldOneNoLongerGrows) {
    auto first = resetOstrelLog();
    logMsg("one");
    auto second = resetOstrelLog();
    logMsg("two");
    EXPECT_EQ(first->text(), "one\n");
    EXPECT_EQ(second->text(), "two\n");
}

}  // namespace
}  // namespace ark
