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

Holder AnotherMegakey(const VaultCopies& vault) {
    Bytes other = vault.Megakey();
    other[0] ^= 0x01;
    return Megakey{other};
}

const std::set<std::string> kEveryFile = {"notice.txt", "report 5.pdf", "plans.odt",
                                          "top \xc3\xa9l\xc3\xa8ve.bin"};

class AttackerTest : public ::testing::TestWithParam<AttackerRow> {
  protected:
    static void SetUpTestSuite() {
        vault_ = std::make_unique<VaultCopies>();
        vault_->TakeCopy("format 1", vault_->Storage());
    }
    static void TearDownTestSuite() { vault_.reset(); }

    static std::unique_ptr<VaultCopies> vault_;
};

std::unique_ptr<VaultCopies> AttackerTest::vault_;

TEST_P(AttackerTest, OpensWhatTheFormatAllowsAndNothingElse) {
    ExpectAttackerRow(*vault_, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Format1, AttackerTest,
    ::testing::Values(
        // The catalogue's rule alone keeps the levels apart.
        AttackerRow{"Level1SeesItsOwnLevel",
                    PasswordOf("viewer1", "one pass"),
                    "format 1",
                    Rows::Catalogue,
                    {"notice.txt"},
                    {},
                    {}},
        AttackerRow{"Level5SeesUpToFive",
                    PasswordOf("analyst5", "five pass"),
                    "format 1",
                    Rows::Catalogue,
                    {"notice.txt", "report 5.pdf"},
                    {},
                    {}},
        // Ignoring it, every password opens every level.
        AttackerRow{"Level1OpensEveryLevel",
                    PasswordOf("viewer1", "one pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryFile,
                    {},
                    {}},
        AttackerRow{"Level5OpensEveryLevel",
                    PasswordOf("analyst5", "five pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryFile,
                    {},
                    {}},
        AttackerRow{"Level7OpensEveryLevel",
                    PasswordOf("officer7", "seven pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryFile,
                    {},
                    {}},
        AttackerRow{"Level10OpensEveryLevel",
                    PasswordOf("director10", "ten pass"),
                    "format 1",
                    Rows::Attacker,
                    kEveryFile,
                    {},
                    {}},
        AttackerRow{"MegakeyOpensAll", TheMegakey, "format 1", Rows::Catalogue, kEveryFile, {}, {}},
        AttackerRow{"WrongPasswordOpensNothing",
                    PasswordOf("director10", "one pass"),
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryFile,
                    {},
                    false},
        AttackerRow{"UnknownAccountOpensNothing",
                    PasswordOf("intruder", "ten pass"),
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryFile,
                    {},
                    false},
        AttackerRow{"AnotherMegakeyOpensNothing",
                    AnotherMegakey,
                    "format 1",
                    Rows::Attacker,
                    {},
                    kEveryFile,
                    {},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace level_reader::test_vault
