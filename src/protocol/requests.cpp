/*
 * Writes client requests as JSON envelopes and reads them back in two steps. The request builders
 * pass a command name, and a payload where there is one, to envelope, which serialises them into a
 * SecretText. On the reading side decodeRequest splits the envelope into command and raw payload,
 * and the payload decoder for that command then picks out its fields. Those decoders do not report
 * errors: missing or mistyped members come out as "" or 0, so checking values is up to the caller.
 */
#include "protocol/requests.h"

#include "protocol/json_fields.h"

namespace ark {

namespace {

// Json keeps object members sorted by name, which is the order requests are written in.
SecretText envelope(std::string_view command, Json payload) {
    // A braced list of pairs that each start with a string becomes a JSON object, which is how the
    // callers' payloads are formed. The dump is a SecretString, so a password is not left behind
    // in an ordinary string here.
    return SecretText::adopt(dumpJson(Json{{"cmd", command}, {"payload", std::move(payload)}}));
}

// With no payload member in the text, decodeRequest leaves Payload null.
SecretText envelope(std::string_view command) {
    return SecretText::adopt(dumpJson(Json{{"cmd", command}}));
}

}  // namespace

// A discarded envelope needs no test of its own: findField treats it as a value without members,
// which leaves Cmd empty and Payload null.
Request decodeRequest(std::string_view text) {
    Json envelope = parseBoundedJson(text, kMessageBounds);
    // The payload stays raw: each command decodes it into its own record.
    const Json* payload = findField(envelope, "payload");
    // Cmd is copied out while the envelope is still whole; the payload is moved from it
    // afterwards.
    Request request{textField(envelope, "cmd"), nullptr};
    // Casting const away is allowed because envelope is a non-const local. Moving the payload
    // spares a copy of its whole tree.
    if (payload != nullptr) request.Payload = std::move(const_cast<Json&>(*payload));
    return request;
}

SecretText loginRequest(std::string_view username, std::string_view password) {
    return envelope(cmd::kLogin, {{"username", username}, {"password", password}});
}

SecretText listFilesRequest() {
    return envelope(cmd::kListFiles);
}

SecretText listUsersRequest() {
    return envelope(cmd::kListUsers);
}

SecretText getFileRequest(std::int64_t id) {
    return envelope(cmd::kGetFile, {{"id", id}});
}

// For name "a", size 5 and level 1 the text is
// {"cmd":"upload_file","payload":{"Level":1,"Name":"a","Size":5}}.
SecretText uploadFileRequest(std::string_view name, std::int64_t size, std::int64_t level) {
    return envelope(cmd::kUploadFile, {{"Name", name}, {"Size", size}, {"Level", level}});
}

SecretText deleteFileRequest(std::int64_t id) {
    return envelope(cmd::kDeleteFile, {{"id", id}});
}

SecretText addUserRequest(std::string_view username, std::string_view password,
                          std::string_view role, std::int64_t level) {
    return envelope(
        cmd::kAddUser,
        {{"username", username}, {"password", password}, {"role", role}, {"level", level}});
}

SecretText updateUserRequest(std::string_view username, std::string_view role, std::int64_t level) {
    return envelope(cmd::kUpdateUser, {{"Username", username}, {"Role", role}, {"Level", level}});
}

SecretText resetPasswordRequest(std::string_view username, std::string_view newPassword) {
    return envelope(cmd::kResetPassword, {{"Username", username}, {"NewPassword", newPassword}});
}

SecretText deleteUserRequest(std::string_view username) {
    return envelope(cmd::kDeleteUser, {{"Username", username}});
}

// The names differ in case from those loginRequest writes; findField's second, case-blind search
// matches them.
LoginPayload decodeLoginPayload(const Json& payload) {
    return {textField(payload, "Username"), secretField(payload, "Password")};
}

// A missing id reads as 0, just like an id of 0 that was sent.
FileIdPayload decodeFileIdPayload(const Json& payload) {
    return {intField(payload, "id")};
}

UploadPayload decodeUploadPayload(const Json& payload) {
    return {textField(payload, "Name"), intField(payload, "Size"), intField(payload, "Level")};
}

AddUserPayload decodeAddUserPayload(const Json& payload) {
    return {textField(payload, "Username"), secretField(payload, "Password"),
            textField(payload, "Role"), intField(payload, "Level")};
}

UpdateUserPayload decodeUpdateUserPayload(const Json& payload) {
    return {textField(payload, "Username"), textField(payload, "Role"), intField(payload, "Level")};
}

// The password goes through secretField so that it is not held in a plain std::string on the way.
ResetPasswordPayload decodeResetPasswordPayload(const Json& payload) {
    return {textField(payload, "Username"), secretField(payload, "NewPassword")};
}

DeleteUserPayload decodeDeleteUserPayload(const Json& payload) {
    return {textField(payload, "Username")};
}

}  // namespace ark
