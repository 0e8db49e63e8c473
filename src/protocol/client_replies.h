#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/database.h"
#include "core/crypto/secret_bytes.h"
#include "core/error.h"

namespace ark {

// How the client reads what the server sends: pure functions over the decrypted text, so that
// every byte sequence a server could send can be fed to them directly.

// Texts for refusals that carry no "error" member of their own.
inline constexpr std::string_view kRefusedRequest = "the server refused the request";
inline constexpr std::string_view kRefusedLogin = "the server refused the login";
inline constexpr std::string_view kRefusedDownload = "the server refused the download";
inline constexpr std::string_view kRefusedUpload = "the server refused the upload";
inline constexpr std::string_view kFailedDownload = "the server could not send the whole file";

// A reply of the form {"status":...,"error":...}: success when status is exactly expected,
// otherwise the reply's error text, or refusal when it has none (also for text that is not a
// JSON object).
[[nodiscard]] Status examineStatusReply(std::string_view text, std::string_view expected,
                                        std::string_view refusal);
// The role of a successful login.
[[nodiscard]] Result<std::string> examineLoginReply(std::string_view text);
// null is the empty list; an error object is a refusal.
[[nodiscard]] Result<std::vector<FileRecord>> examineFileList(std::string_view text);
[[nodiscard]] Result<std::vector<User>> examineUserList(std::string_view text);

// The download header: the name as the server sent it (not yet safe as a file name) and the
// catalogue size.
struct RemoteFileHeader {
    std::string filename;
    std::int64_t size = 0;
};
// Status "ok" starts a file; anything else is a refusal, after which no chunk follows.
[[nodiscard]] Result<RemoteFileHeader> examineDownloadHeader(std::string_view text);

// One message of a download stream.
struct StreamMessage {
    enum class Kind { Chunk, End, Failed };
    Kind kind = Kind::Chunk;
    SecretBytes bytes;  // Chunk: the decoded file bytes
    std::string error;  // Failed: the server's text, or kFailedDownload when it sent none
};
// Fails for anything that is none of the three (the stream can then no longer be followed). A
// chunk's bytes are decoded into storage, which a reader hands over to have it reused.
[[nodiscard]] Result<StreamMessage> examineStreamMessage(std::string_view text,
                                                         SecretBytes storage = {});

}  // namespace ark
