// What a holder of a password or of the Megakey opens in a copy of secure_storage/, read with the
// independent reader alone. A vault the program makes is of format 1: the levels are kept by the
// program, so every password of the vault opens every file of a copy, hidden levels included.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "attacker_table.h"
#include "vault_copies.h"

namespace level_reader::test_vault {
namespace {

// A key of the right length that differs in a single bit, so the reader has to refuse it for its
// value and cannot do so for its size.
Holder AnotherMegakey(const VaultCopies& vault) {
    Bytes other = vault.Megakey();
    other[0] ^= 0x01;
    return Megakey{other};
}

// The last name holds two accented letters as UTF-8 bytes, and names are compared byte for byte. A
// hex escape swallows every hex digit that follows, so these work only because "l" and "v" are not
// hex digits; split the literal if a letter from a to f should come next.
const std::set<std::string> kEveryFile = {"notice.txt", "report 5.pdf", "plans.odt",
                                          "top \xc3\xa9l\xc3\xa8ve.bin"};

// The rows share one vault, made before the first and dropped after the last. That works because a
// row only reads its copy; a test that changed the copy would affect the rows after it.
class AttackerTest : public ::testing::TestWithParam<AttackerRow> {
  protected:
    static void SetUpTestSuite() {
        vault_ = std::make_unique<VaultCopies>();
        // The label is what the rows name in .copy, so the two must stay spelled alike.
        vault_->TakeCopy("format 1", vault_->Storage());
    }
    // Drops the vault while the test program is still running normally, rather than during the
    // destruction of statics at exit.
    static void TearDownTestSuite() { vault_.reset(); }

    // Static because googletest makes a new fixture object for each row, and because the suite's
    // set-up has no object to work on.
    static std::unique_ptr<VaultCopies> vault_;
};

// Null until SetUpTestSuite has run, so nothing may use it while the rows are being registered.
std::unique_ptr<VaultCopies> AttackerTest::vault_;

TEST_P(AttackerTest, OpensWhatTheFormatAllowsAndNothingElse) {
    // An ASSERT inside the helper only leaves the helper, so a check added after this call would
    // still run when the copy could not be read.
    ExpectAttackerRow(*vault_, GetParam());
}

// A field left out is checked too, at its default: no reached steps, no refused keys, nothing open
// or nothing shut. So Level1SeesItsOwnLevel, with no mustNotOpen, says that the other three files
// are not shown at all, not that they are shown and stay shut. The format must be given, since its
// default is 2. The wrong password is one that does open viewer1's account, and the unknown name
// comes with director10's valid password, so neither account nor password is enough without the
// other. Row names become test names: letters, digits and underscores, no duplicates.
INSTANTIATE_TEST_SUITE_P(Format1, AttackerTest,
                         ::testing::Values(
                             // The catalogue's rule alone keeps the levels apart.
                             AttackerRow{.name = "Level1SeesItsOwnLevel",
                                         .who = PasswordOf("viewer1", "one pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Catalogue,
                                         .format = 1,
                                         .mustOpen = {"notice.txt"},
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level5SeesUpToFive",
                                         .who = PasswordOf("analyst5", "five pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Catalogue,
                                         .format = 1,
                                         .mustOpen = {"notice.txt", "report 5.pdf"},
                                         .holdsMasterKey = true},
                             // Ignoring it, every password opens every level.
                             AttackerRow{.name = "Level1OpensEveryLevel",
                                         .who = PasswordOf("viewer1", "one pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustOpen = kEveryFile,
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level5OpensEveryLevel",
                                         .who = PasswordOf("analyst5", "five pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustOpen = kEveryFile,
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level7OpensEveryLevel",
                                         .who = PasswordOf("officer7", "seven pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustOpen = kEveryFile,
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "Level10OpensEveryLevel",
                                         .who = PasswordOf("director10", "ten pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustOpen = kEveryFile,
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "MegakeyOpensAll",
                                         .who = TheMegakey,
                                         .copy = "format 1",
                                         .rows = Rows::Catalogue,
                                         .format = 1,
                                         .mustOpen = kEveryFile,
                                         .holdsMasterKey = true},
                             AttackerRow{.name = "WrongPasswordOpensNothing",
                                         .who = PasswordOf("director10", "one pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustNotOpen = kEveryFile,
                                         .unlocks = false},
                             AttackerRow{.name = "UnknownAccountOpensNothing",
                                         .who = PasswordOf("intruder", "ten pass"),
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustNotOpen = kEveryFile,
                                         .unlocks = false},
                             AttackerRow{.name = "AnotherMegakeyOpensNothing",
                                         .who = AnotherMegakey,
                                         .copy = "format 1",
                                         .rows = Rows::Attacker,
                                         .format = 1,
                                         .mustNotOpen = kEveryFile,
                                         .unlocks = false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader::test_vault
