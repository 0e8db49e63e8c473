#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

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

// The request envelope as the server reads it. Text that does not decode leaves Cmd empty.
struct Request {
    std::string Cmd;
    nlohmann::json Payload;
};
[[nodiscard]] Request decodeRequest(std::string_view text);

// Requests as the client writes them: compact JSON, members in ascending order of name.
[[nodiscard]] std::string loginRequest(std::string_view username, std::string_view password);
[[nodiscard]] std::string listFilesRequest();
[[nodiscard]] std::string listUsersRequest();
[[nodiscard]] std::string getFileRequest(std::int64_t id);
[[nodiscard]] std::string uploadFileRequest(std::string_view name, std::int64_t size,
                                            std::int64_t level);
[[nodiscard]] std::string deleteFileRequest(std::int64_t id);
[[nodiscard]] std::string addUserRequest(std::string_view username, std::string_view password,
                                         std::string_view role, std::int64_t level);
[[nodiscard]] std::string updateUserRequest(std::string_view username, std::string_view role,
                                            std::int64_t level);
[[nodiscard]] std::string resetPasswordRequest(std::string_view username,
                                               std::string_view newPassword);
[[nodiscard]] std::string deleteUserRequest(std::string_view username);

// Payload records as the server reads them (see json_fields.h for how members are matched).
struct LoginPayload {
    std::string Username;
    std::string Password;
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
    std::string Password;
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
    std::string NewPassword;
};
struct DeleteUserPayload {
    std::string Username;
};

[[nodiscard]] LoginPayload decodeLoginPayload(const nlohmann::json& payload);
[[nodiscard]] FileIdPayload decodeFileIdPayload(const nlohmann::json& payload);
[[nodiscard]] UploadPayload decodeUploadPayload(const nlohmann::json& payload);
[[nodiscard]] AddUserPayload decodeAddUserPayload(const nlohmann::json& payload);
[[nodiscard]] UpdateUserPayload decodeUpdateUserPayload(const nlohmann::json& payload);
[[nodiscard]] ResetPasswordPayload decodeResetPasswordPayload(const nlohmann::json& payload);
[[nodiscard]] DeleteUserPayload decodeDeleteUserPayload(const nlohmann::json& payload);

}  // namespace ark
