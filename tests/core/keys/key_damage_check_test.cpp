/*
 * Checks that CheckVault finds damage in the key tables and names it precisely. Each case damages
 * a converted vault by SQL, opens a new Megakey session on it and compares the whole list of
 * problems, so an extra report fails as well as a lacking one. Problems tied to a file are shown
 * by its name, the others by table and detail. A last test asks the Megakey directly for the keys
 * of a row whose level was altered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/files/file_deletion.h"
#include "core/vault_check.h"
#include "keyed_vault_fixture.h"

namespace ark {
namespace {

using testing::KeyedVaultFixture;
using testing::Rows;

// Declared ahead because the two types need each other: the case takes the fixture by reference,
// and the fixture is parameterized on the case.
class KeyDamageCheck;

struct KeyDamageCase {
    std::string name;
    std::function<void(KeyDamageCheck&)> damage;  // on the converted vault, by SQL
    // Compared in order with the output of problemLines(), so the entries must follow the order in
    // which the check reports them.
    std::vector<std::string> found;               // the problems the check reports, as lines
};

void PrintTo(const KeyDamageCase& c, std::ostream* out) {
    *out << c.name;
}

// A vault converted by the Megakey, damaged in its key rows, then checked with the Megakey.
class KeyDamageCheck : public KeyedVaultFixture,
                       public ::testing::WithParamInterface<KeyDamageCase> {
  public:
    // Public, like the helpers below, because the damage functions are lambdas outside the class
    // and call them on the fixture.
    void SetUp() override {
        KeyedVaultFixture::SetUp();
        // What a row of the original format was, to bring one back after the conversion.
        formatOneRow = query(
            "SELECT original_name, stored_name, file_size, min_access_level FROM files WHERE id = "
            "?",
            {std::to_string(ids.at("public-notes.txt"))})[0];
        // Has to happen before convert(), which replaces the stored files of the original format
        // and shreds them.
        std::filesystem::copy_file(storageDir() / formatOneRow[1], dir.path() / "format1.dat");
        convert();
        // Shredding goes on after the conversion returns. Waiting for it, up to 30 seconds, keeps
        // a late shred from removing the file that bringBackFormatOneRow() puts back under the
        // same stored name.
        ASSERT_TRUE(WaitForShreds(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        auto recovered = db().RecoverWithMegakey(megakey);
        ASSERT_TRUE(recovered) << recovered.error().message;
        megakeyKeys = *recovered;
    }

    // With a file name given, its id is bound to the statement's one placeholder; without it
    // nothing is bound. The statement must return no rows.
    void sql(const std::string& statement, const std::string& file = "") {
        EXPECT_EQ(query(statement, file.empty() ? std::vector<std::string>{}
                                                : std::vector{std::to_string(ids.at(file))}),
                  Rows{})
            << statement;
    }

    // A second generation, made by the Megakey with every link: older keys are reached either way.
    void secondGeneration() {
        // Deleting an account is what causes generation 2 here; viewer1 itself plays no part in
        // the damage cases.
        ASSERT_TRUE(db().DeleteUser("viewer1", *megakeyKeys));
        // The snapshot from SetUp holds generation 1, so it is exchanged for one that also has the
        // new generation.
        megakeyKeys = db().CurrentKeys(megakeyKeys);
    }

    void bringBackFormatOneRow() {
        std::filesystem::copy_file(dir.path() / "format1.dat", storageDir() / formatOneRow[1]);
        // Adds a files row but none in file_keys, which is what marks it as not converted. The
        // values are joined into the text because sql() can bind nothing but an id.
        sql("INSERT INTO files (original_name, stored_name, file_size, min_access_level) VALUES "
            "('" +
            formatOneRow[0] + "', '" + formatOneRow[1] + "', " + formatOneRow[2] + ", " +
            formatOneRow[3] + ")");
        // The row just inserted has the highest id. Registering it in ids lets problemLines() name
        // it.
        ids["format 1 copy"] = std::stoll(scalar("SELECT MAX(id) FROM files"));
    }

    // Turns each problem into one line: "key damaged: budget.xlsx" when it belongs to an entry, or
    // kind, table and detail when it doesn't. An entry id that isn't in ids gives the kind alone,
    // which no case expects.
    std::vector<std::string> problemLines(const VaultCheckReport& report) {
        std::vector<std::string> lines;
        for (const VaultProblem& problem : report.problems) {
            std::string line(problemKindName(problem.kind));
            if (problem.entryId) {
                for (const auto& [name, id] : ids) {
                    if (id == *problem.entryId) line += ": " + name;
                }
            } else {
                line += ": " + problem.storedName + ": " + problem.detail;
            }
            lines.push_back(std::move(line));
        }
        return lines;
    }

    std::vector<std::string> formatOneRow;
    VaultKeys::Snapshot megakeyKeys;
};

// A hex digit of the column changed, in the middle of its value.
std::string flipDigit(const std::string& table, const std::string& column,
                      const std::string& where) {
    // Keeps the first 40 characters, replaces the 41st and appends the rest, so the length stays
    // the same. A '0' becomes '1' and any other digit becomes '0', as 'a' to '0', so the value is
    // sure to differ. The column must hold more than 40 characters.
    return "UPDATE " + table + " SET " + column + " = substr(" + column +
           ", 1, 40) || (CASE substr(" + column +
           ", 41, 1) WHEN '0' THEN '1' ELSE '0' END) || substr(" + column + ", 42) WHERE " + where;
}

TEST_P(KeyDamageCheck, IsFoundAndNamed) {
    GetParam().damage(*this);
    // As --verify does: the Megakey's session opened on the vault as it is now.
    auto keys = db().RecoverWithMegakey(megakey);
    // None of the damages may keep the Megakey from opening its session, or there would be no keys
    // to run the check with.
    ASSERT_TRUE(keys) << keys.error().message;
    auto report = CheckVault(db(), **keys);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(problemLines(*report), GetParam().found);
}

std::vector<KeyDamageCase> KeyDamageCases() {
    return {
        {"NoDamage", [](KeyDamageCheck&) {}, {}},
        {"FileKeyBoxThatDoesNotOpen",
         [](KeyDamageCheck& t) {
             t.sql(flipDigit("file_keys", "sealed_key", "file_id = ?"), "budget.xlsx");
         },
         {"key damaged: budget.xlsx"}},
        {"StepThatIsNotItsLevels",
         [](KeyDamageCheck& t) {
             // A box of step 7 under a row of level 5: neither value is trusted.
             t.sql(
                 "UPDATE file_keys SET step = 7, sealed_key = (SELECT sealed_key FROM file_keys "
                 "k JOIN files f ON f.id = k.file_id WHERE f.min_access_level = 7) WHERE "
                 "file_id = ?",
                 "empty.bin");
         },
         {"key damaged: empty.bin"}},
        {"SubstitutedLevelPublicKey",
         [](KeyDamageCheck& t) {
             // Step 7 gets a well-formed key that belongs to step 1, so the fault shows when it is
             // compared with the private key. The file sealed at that step is reported along with
             // the key itself.
             t.sql(
                 "UPDATE level_public_keys SET public_key = (SELECT public_key FROM "
                 "level_public_keys WHERE generation = 1 AND step = 1) WHERE generation = 1 AND "
                 "step = 7");
         },
         {"key damaged: operations.pdf",
          "key damaged: level_public_keys: generation 1, level 7: the level public key is not "
          "its key's"}},
        {"GenerationWithoutAllTenKeys",
         [](KeyDamageCheck& t) {
             // Ten less the one deleted gives the 9 in the message. No file is reported for it.
             t.sql("DELETE FROM level_public_keys WHERE generation = 1 AND step = 3");
         },
         {"key damaged: level_public_keys: generation 1: 9 of its ten level public keys"}},
        {"GenerationWithoutItsMegakeyGrant",
         [](KeyDamageCheck& t) {
             // Generation 2 must exist first. Its grant and links still lead the Megakey to the
             // keys of generation 1, so the lost grant is the one problem found.
             t.secondGeneration();
             t.sql("DELETE FROM key_grants WHERE kind = 'megakey' AND generation = 1");
         },
         {"key damaged: key_grants: generation 1: no Megakey grant"}},
        {"LinkThatDoesNotOpen",
         [](KeyDamageCheck& t) {
             // The Megakey's own grant of generation 1 still opens the older files, so the broken
             // link is reported without any file beside it.
             t.secondGeneration();
             t.sql(flipDigit("key_links", "sealed", "generation = 2 AND step = 5"));
         },
         {"key damaged: key_links: generation 2, level 5: the link does not open"}},
        {"RowNotConvertedInAKeyedVault",
         [](KeyDamageCheck& t) { t.bringBackFormatOneRow(); },
         {"format 1: format 1 copy"}},
    };
}

// The case names become test names, so a failure shows which damage went unnoticed.
INSTANTIATE_TEST_SUITE_P(Damages, KeyDamageCheck, ::testing::ValuesIn(KeyDamageCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(KeyedVaultFixture, ARowWhoseStepIsNotItsLevelsOpensForNoSession) {
    convert();
    auto recovered = db().RecoverWithMegakey(megakey);
    ASSERT_TRUE(recovered) << recovered.error().message;
    const std::string id = std::to_string(ids.at("top-secret.doc"));
    // Changes the level in files and leaves the step in file_keys, so the two disagree.
    EXPECT_EQ(query("UPDATE files SET min_access_level = 7 WHERE id = ?", {id}), Rows{});
    auto row = db().FindFile(ids.at("top-secret.doc"));
    // Two checks in one: the lookup succeeded, and it found a row.
    ASSERT_TRUE(row && row->has_value());
    // The Megakey's grants reach step 10, so a refusal here can't come from lacking a key. It
    // comes from the mismatch between step and level, as the message confirms.
    auto keys = (*recovered)->keysFor((*row)->seal);
    ASSERT_FALSE(keys) << "the Megakey opened a row whose step is not its level's";
    EXPECT_EQ(keys.error().message, "key damaged: its step is not its level's");
}

}  // namespace
}  // namespace ark
