#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/database.h"
#include "core/crypto/secret_text.h"
#include "core/error.h"
#include "protocol/chunk_message.h"

namespace ark {

// Values of the "status" member.
namespace status {
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kEof = "eof";
// Ends an upload stream without storing anything.
inline constexpr std::string_view kCancel = "cancel";
}  // namespace status

inline constexpr std::string_view kInvalidLogin = "Invalid";
inline constexpr std::string_view kAccessDenied = "Access Denied";
inline constexpr std::string_view kNotFound = "Not Found";
inline constexpr std::string_view kUploadCancelled = "Upload cancelled";

// Replies and stream messages, as compact JSON with members in ascending order of name.
[[nodiscard]] std::string statusMessage(std::string_view status);  // {"status":…}
[[nodiscard]] std::string errorMessage(std::string_view error);    // {"error":…,"status":"error"}
[[nodiscard]] std::string bareErrorMessage(std::string_view error);  // {"error":…}
[[nodiscard]] std::string loginReply(std::string_view role);         // {"role":…,"status":"ok"}
[[nodiscard]] std::string fileHeader(std::string_view filename, std::int64_t size);
[[nodiscard]] SecretText chunkMessage(std::span<const std::uint8_t> bytes);  // {"chunk":Base64}
// The same written straight into out (a frame's message area, say), chunkMessageSize() long.
void writeChunkMessage(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

// A chunk message as chunkMessage writes it, with canonical Base64: where its text lies in the
// message, not yet decoded, and the number of bytes it holds. Every other message goes through
// decodeReply (which reads this form the same way).
struct CompactChunk {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::size_t size = 0;
    [[nodiscard]] std::string_view base64(std::string_view message) const {
        return message.substr(offset, length);
    }
};
[[nodiscard]] std::optional<CompactChunk> compactChunk(std::string_view message);

// Lists, records in field order; an empty list is the JSON literal null.
[[nodiscard]] std::string fileListReply(const std::vector<FileRecord>& files);
[[nodiscard]] std::string userListReply(const std::vector<User>& users);

// Any message that is not a list: the replies above and the stream messages of both transfers.
struct Reply {
    std::string Status;
    std::string Error;
    std::string Role;
    std::string Filename;
    std::int64_t Size = 0;
    SecretText Chunk;  // file data
};
// Fails when the text is not a JSON object or has more structure than kMessageBounds allows;
// members are matched as json_fields.h says.
[[nodiscard]] Result<Reply> decodeReply(std::string_view text);
// null gives an empty list; anything but an array or null fails.
[[nodiscard]] Result<std::vector<FileRecord>> decodeFileList(std::string_view text);
[[nodiscard]] Result<std::vector<User>> decodeUserList(std::string_view text);

}  // namespace ark
