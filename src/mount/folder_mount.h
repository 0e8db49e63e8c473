#pragma once

#include <filesystem>
#include <memory>

#include "core/catalogue/database.h"
#include "core/error.h"

namespace mount {

// A vault mounted at a folder for one account (see FuseMount), served on threads of its own
// until this goes: then the folder is unmounted and a program that still holds a file of it open
// gets errors from its next read on.
class FolderMount {
  public:
    [[nodiscard]] static ark::Result<std::unique_ptr<FolderMount>> start(
        ark::DBManager& db, ark::Unlocked login, const std::filesystem::path& dir);
    ~FolderMount();
    FolderMount(const FolderMount&) = delete;
    FolderMount& operator=(const FolderMount&) = delete;

    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  private:
    struct Session;
    FolderMount(std::unique_ptr<Session> session, std::filesystem::path folder);

    std::unique_ptr<Session> session_;
    std::filesystem::path folder_;
};

}  // namespace mount
