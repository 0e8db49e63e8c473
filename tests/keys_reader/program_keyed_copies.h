#pragma once

// A vault keyed by the program itself: set up in format 1, converted by the headless
// `--protect-levels` command, then changed through DBManager (first logins, a delete, two
// lowerings, a reset, a replacement) with files imported between the events. A copy of
// secure_storage/ is taken after each event, for the independent reader to attack.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vault_copies.h"

namespace level_reader::test_vault::program {

// The copies, in the order they were taken.
inline constexpr const char* kBeforeConversion = "before conversion";
inline constexpr const char* kAllWaiting = "all waiting";
inline constexpr const char* kViewerKeyed = "first login viewer1";
inline constexpr const char* kAnalystKeyed = "first login analyst5";
inline constexpr const char* kOfficerKeyed = "first login officer7";
inline constexpr const char* kDirectorKeyed = "first login director10";
inline constexpr const char* kAllKeyed = "all keyed";        // chief's login: generation 2
inline constexpr const char* kAfterDelete = "after delete";  // of analyst5 by officer7: 3
inline constexpr const char* kAfterLoweringTen = "after lowering ten";      // director10 to 5: 4
inline constexpr const char* kAfterLoweringSeven = "after lowering seven";  // officer7 to 1: 5
inline constexpr const char* kAfterReset = "after reset";                   // viewer1 by chief: 6
inline constexpr const char* kAfterReplace = "after replace";               // officer7 anew at 7: 7

// The files imported after the conversion, each named by when it came and its level.
inline const std::string kNotice = "notice.txt";  // the four of VaultCopies, converted
inline const std::string kReport = "report 5.pdf";
inline const std::string kPlans = "plans.odt";
inline const std::string kTop = "top \xc3\xa9l\xc3\xa8ve.bin";
inline const std::string kWhileWaiting = "while waiting 7.txt";                // generation 1
inline const std::string kKeyed1 = "keyed 1.txt";                              // 2
inline const std::string kKeyed10 = "keyed 10.txt";                            // 2
inline const std::string kAfterDelete5 = "after delete 5.txt";                 // 3
inline const std::string kAfterLoweringTen7 = "after lowering ten 7.txt";      // 4
inline const std::string kAfterLoweringSeven5 = "after lowering seven 5.txt";  // 5
inline const std::string kAfterReset1 = "after reset 1.txt";                   // 6
inline const std::string kAfterReplace7 = "after replace 7.txt";               // 7

// The passwords the events give.
inline constexpr const char* kViewerResetPassword = "one pass anew";
inline constexpr const char* kOfficerReplacedPassword = "seven pass anew";

struct ProgramCopies {
    std::unique_ptr<VaultCopies> vault;
    std::filesystem::path megakeyFile;
    int conversionStatus = -1;  // of `--protect-levels`
    // Every copy's name in the order taken, and the files it holds.
    std::vector<std::string> copies;
    std::map<std::string, std::set<std::string>> filesOf;
};

// Made once, on first use.
ProgramCopies& ProgramKeyedCopies();

}  // namespace level_reader::test_vault::program
