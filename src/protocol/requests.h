#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/crypto/secret_text.h"
#include "protocol/json_fields.h"

namespace ark {

// The ten command names, matched exactly and case-sensitively.
namespace cmd {
inline constexpr std::string_view kLogin = "login";
inline constexpr std::string_view kListFiles = "list_files";
inline constexpr std::string_view kListUsers = "list_users";
inline constexpr std::string_view kGetFile = "get_file";
inline constexpr std::string_view kUploadFile = "upload_file";
inline constexpr std::string_view kDeleteFile = "delete_file";
inline constexpr std::string_view kAddUser = "add_user";
inline constexpr std::string_view kUpdateUser = "update_user";
inline constexpr std::string_view kResetPassword = "reset_password";
inline constexpr std::string_view kDeleteUser = "delete_user";
}  // namespace cmd

// The request envelope as the server reads it. Text that does not decode, or has more structure
// than kMessageBounds allows, leaves Cmd empty.
struct Request {
    std::string Cmd;
    Json Payload;
};
[[nodiscard]] Request decodeRequest(std::string_view text);

// Requests as the client writes them: compact JSON, members in ascending order of name. Some
// carry a password, so all are wiped when freed.
[[nodiscard]] SecretText loginRequest(std::string_view username, std::string_view password);
[[nodiscard]] SecretText listFilesRequest();
[[nodiscard]] SecretText listUsersRequest();
[[nodiscard]] SecretText getFileRequest(std::int64_t id);
[[nodiscard]] SecretText uploadFileRequest(std::string_view name, std::int64_t size,
                                           std::int64_t level);
[[nodiscard]] SecretText deleteFileRequest(std::int64_t id);
[[nodiscard]] SecretText addUserRequest(std::string_view username, std::string_view password,
                                        std::string_view role, std::int64_t level);
[[nodiscard]] SecretText updateUserRequest(std::string_view username, std::string_view role,
                                           std::int64_t level);
[[nodiscard]] SecretText resetPasswordRequest(std::string_view username,
                                              std::string_view newPassword);
[[nodiscard]] SecretText deleteUserRequest(std::string_view username);

// Payload records as the server reads them (see json_fields.h for how members are matched).
struct LoginPayload {
    std::string Username;
    SecretText Password;
};
struct FileIdPayload {
    std::int64_t ID = 0;  // member "id"
};
struct UploadPayload {
    std::string Name;
    std::int64_t Size = 0;
    std::int64_t Level = 0;
};
struct AddUserPayload {
    std::string Username;
    SecretText Password;
    std::string Role;
    std::int64_t Level = 0;
};
struct UpdateUserPayload {
    std::string Username;
    std::string Role;
    std::int64_t Level = 0;
};
struct ResetPasswordPayload {
    std::string Username;
    SecretText NewPassword;
};
struct DeleteUserPayload {
    std::string Username;
};

[[nodiscard]] LoginPayload decodeLoginPayload(const Json& payload);
[[nodiscard]] FileIdPayload decodeFileIdPayload(const Json& payload);
[[nodiscard]] UploadPayload decodeUploadPayload(const Json& payload);
[[nodiscard]] AddUserPayload decodeAddUserPayload(const Json& payload);
[[nodiscard]] UpdateUserPayload decodeUpdateUserPayload(const Json& payload);
[[nodiscard]] ResetPasswordPayload decodeResetPasswordPayload(const Json& payload);
[[nodiscard]] DeleteUserPayload decodeDeleteUserPayload(const Json& payload);

}  // namespace ark
