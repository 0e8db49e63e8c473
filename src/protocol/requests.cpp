#include "protocol/requests.h"

#include "protocol/json_fields.h"

namespace ark {

namespace {

// nlohmann::json keeps object members sorted by name, which is the order requests are written in.
std::string envelope(std::string_view command, nlohmann::json payload) {
    return dumpJson(nlohmann::json{{"cmd", command}, {"payload", std::move(payload)}});
}

std::string envelope(std::string_view command) {
    return dumpJson(nlohmann::json{{"cmd", command}});
}

}  // namespace

Request decodeRequest(std::string_view text) {
    nlohmann::json envelope = parseJson(text);
    // The payload stays raw: each command decodes it into its own record. It is moved, never
    // copied: a copy recurses once per nesting level, and a hostile frame nests deep enough to
    // overflow the stack.
    const nlohmann::json* payload = findField(envelope, "payload");
    Request request{textField(envelope, "cmd"), nullptr};
    if (payload != nullptr) request.Payload = std::move(const_cast<nlohmann::json&>(*payload));
    return request;
}

std::string loginRequest(std::string_view username, std::string_view password) {
    return envelope(cmd::kLogin, {{"username", username}, {"password", password}});
}

std::string listFilesRequest() {
    return envelope(cmd::kListFiles);
}

std::string listUsersRequest() {
    return envelope(cmd::kListUsers);
}

std::string getFileRequest(std::int64_t id) {
    return envelope(cmd::kGetFile, {{"id", id}});
}

std::string uploadFileRequest(std::string_view name, std::int64_t size, std::int64_t level) {
    return envelope(cmd::kUploadFile, {{"Name", name}, {"Size", size}, {"Level", level}});
}

std::string deleteFileRequest(std::int64_t id) {
    return envelope(cmd::kDeleteFile, {{"id", id}});
}

std::string addUserRequest(std::string_view username, std::string_view password,
                           std::string_view role, std::int64_t level) {
    return envelope(
        cmd::kAddUser,
        {{"username", username}, {"password", password}, {"role", role}, {"level", level}});
}

std::string updateUserRequest(std::string_view username, std::string_view role,
                              std::int64_t level) {
    return envelope(cmd::kUpdateUser, {{"Username", username}, {"Role", role}, {"Level", level}});
}

std::string resetPasswordRequest(std::string_view username, std::string_view newPassword) {
    return envelope(cmd::kResetPassword, {{"Username", username}, {"NewPassword", newPassword}});
}

std::string deleteUserRequest(std::string_view username) {
    return envelope(cmd::kDeleteUser, {{"Username", username}});
}

LoginPayload decodeLoginPayload(const nlohmann::json& payload) {
    return {textField(payload, "Username"), textField(payload, "Password")};
}

FileIdPayload decodeFileIdPayload(const nlohmann::json& payload) {
    return {intField(payload, "id")};
}

UploadPayload decodeUploadPayload(const nlohmann::json& payload) {
    return {textField(payload, "Name"), intField(payload, "Size"), intField(payload, "Level")};
}

AddUserPayload decodeAddUserPayload(const nlohmann::json& payload) {
    return {textField(payload, "Username"), textField(payload, "Password"),
            textField(payload, "Role"), intField(payload, "Level")};
}

UpdateUserPayload decodeUpdateUserPayload(const nlohmann::json& payload) {
    return {textField(payload, "Username"), textField(payload, "Role"), intField(payload, "Level")};
}

ResetPasswordPayload decodeResetPasswordPayload(const nlohmann::json& payload) {
    return {textField(payload, "Username"), textField(payload, "NewPassword")};
}

DeleteUserPayload decodeDeleteUserPayload(const nlohmann::json& payload) {
    return {textField(payload, "Username")};
}

}  // namespace ark
