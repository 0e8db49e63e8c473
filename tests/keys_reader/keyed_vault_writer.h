#pragma once

// Writes format 2 into a copy of a format-1 vault by docs/key-hierarchy.md, with the reader's
// primitives, as the Megakey's process would: conversion, first logins, generation changes and
// new files. It gives the reader keyed copies to read until the program writes them itself.

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "primitives.h"

namespace level_reader::test_vault {

class KeyedVaultWriter {
  public:
    // Converts every account (all wait for their first login) and every file.
    static Outcome<KeyedVaultWriter> Convert(const std::filesystem::path& storage,
                                             ByteView megakey);

    Outcome<void> FirstLogin(const std::string& username, const std::string& password);
    // Each makes a new generation, its links up to actorStep.
    Outcome<void> DeleteAccount(const std::string& username, int actorStep);
    Outcome<void> LowerAccount(const std::string& username, std::int64_t level, int actorStep);
    // An administrator's reset: new salt and key pair at once.
    Outcome<void> ResetPassword(const std::string& username, const std::string& password,
                                int actorStep);
    // Sealed to the newest generation; returns the row's id.
    Outcome<std::int64_t> AddFile(const std::string& name, const std::string& contents,
                                  std::int64_t level);

  private:
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string>;
    struct Close {
        void operator()(sqlite3* conn) const { sqlite3_close(conn); }
    };

    KeyedVaultWriter(std::filesystem::path storage, sqlite3* conn)
        : storage_(std::move(storage)), conn_(conn) {}
    Outcome<void> Run(const std::string& sql, const std::vector<Value>& values = {});
    Outcome<std::vector<std::vector<Value>>> Rows(const std::string& sql,
                                                  const std::vector<Value>& values = {});
    Outcome<void> NewGeneration(const std::string& reason, int actorStep);
    Outcome<std::string> WriteContainer(ByteView key, ByteView clear);
    Outcome<void> ConvertFiles();
    std::uint64_t Newest() const { return topKeys_.rbegin()->first; }
    Bytes Key(std::uint64_t generation, int step) const;

    std::filesystem::path storage_;
    std::unique_ptr<sqlite3, Close> conn_;
    Bytes masterKey_;
    Bytes auditKey_;
    Bytes megakeyPublic_;
    std::map<std::uint64_t, Bytes> topKeys_;
    std::uint64_t containers_ = 0;
};

}  // namespace level_reader::test_vault
