/*
 * Writes replies and stream messages as JSON text and reads such text back into records. Most
 * writers build a JSON value and hand it to dumpJson. Chunk messages go around that: prefix,
 * Base64 and suffix are laid directly into the caller's memory, and compactChunk recognises that
 * same layout by its two ends. decodeReply tries this quick form first and falls back to the
 * bounded parser, while both list decoders share decodeList.
 */
#include "protocol/replies.h"

#include <algorithm>
#include <optional>

#include "protocol/base64.h"
#include "protocol/json_fields.h"

namespace ark {

namespace {

// Replies carry no secret, so they are written with the plain types.
using SortedJson = nlohmann::json;           // members sorted by name
using OrderedJson = nlohmann::ordered_json;  // members in the order given

OrderedJson fileRecordJson(const FileRecord& file) {
    // The order of these pairs is the order in the text, because ordered_json keeps it.
    return {{"ID", file.ID},
            {"OriginalName", file.OriginalName},
            {"StoredName", file.StoredName},
            {"FileSize", file.FileSize},
            {"MinAccessLevel", file.MinAccessLevel},
            {"AddedAt", file.AddedAt}};
}

OrderedJson userJson(const User& user) {
    return {{"Username", user.Username}, {"Role", user.Role}, {"AccessLevel", user.AccessLevel}};
}

template <class Record, class ToJson>
std::string listReply(const std::vector<Record>& records, ToJson toJson) {
    if (records.empty()) return dumpJson(OrderedJson(nullptr));
    OrderedJson list = OrderedJson::array();
    for (const Record& record : records) list.push_back(toJson(record));
    return dumpJson(list);
}

template <class Record, class FromJson>
Result<std::vector<Record>> decodeList(std::string_view text, FromJson fromJson) {
    // Parsed without kMessageBounds, which a long list would exceed: a file record counts as 7
    // values, so 585 files with their array make exactly 4096 and one more goes over.
    const Json list = parseJson(text);
    if (list.is_null()) return std::vector<Record>{};
    // Malformed text ends here too, as a discarded value is neither null nor an array.
    if (!list.is_array()) return fail("list reply is not a JSON array");
    std::vector<Record> records;
    records.reserve(list.size());
    // An element that is not an object gives a record with empty fields; it does not fail the
    // list.
    for (const Json& element : list) records.push_back(fromJson(element));
    return records;
}

}  // namespace

std::string statusMessage(std::string_view status) {
    // Both pairs of braces matter: with one less, nlohmann would build a two-element array, not an
    // object.
    return dumpJson(SortedJson{{"status", status}});
}

std::string errorMessage(std::string_view error) {
    return dumpJson(SortedJson{{"error", error}, {"status", status::kError}});
}

std::string bareErrorMessage(std::string_view error) {
    return dumpJson(SortedJson{{"error", error}});
}

std::string loginReply(std::string_view role) {
    return dumpJson(SortedJson{{"role", role}, {"status", status::kOk}});
}

std::string fileHeader(std::string_view filename, std::int64_t size) {
    return dumpJson(SortedJson{{"filename", filename}, {"size", size}, {"status", status::kOk}});
}

// Chunk messages carry nearly every byte of a transfer, and the general JSON parser and
// serialiser cost more than the rest of the path together: they are written and recognised
// directly; any other text goes through the parser.
void writeChunkMessage(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
    // Each piece moves out past itself, so the next lands right behind it. Spans check no bounds
    // here: out must hold chunkMessageSize() bytes.
    const auto put = [&out](std::string_view text) {
        std::copy(text.begin(), text.end(), out.begin());
        out = out.subspan(text.size());
    };
    put(kChunkPrefix);
    toBase64Into(bytes, out.first(base64Size(bytes.size())));
    out = out.subspan(base64Size(bytes.size()));
    put(kChunkSuffix);
}

SecretText chunkMessage(std::span<const std::uint8_t> bytes) {
    SecretText message;
    writeChunkMessage(bytes, message.writableBytes(chunkMessageSize(bytes.size())));
    return message;
}

std::optional<CompactChunk> compactChunk(std::string_view text) {
    // In a short text the prefix and suffix could share characters. The length test rules that out
    // before the subtraction below, which would wrap around.
    if (!text.starts_with(kChunkPrefix) || !text.ends_with(kChunkSuffix) ||
        text.size() < kChunkPrefix.size() + kChunkSuffix.size()) {
        return std::nullopt;
    }
    const std::string_view chunk =
        text.substr(kChunkPrefix.size(), text.size() - kChunkPrefix.size() - kChunkSuffix.size());
    auto size = base64DecodedSize(chunk);
    // Matching ends are not enough: a message with a second member after the chunk has quotes in
    // the middle, which are not Base64, so it is left to the parser.
    if (!size) return std::nullopt;
    // Positions, not a view, so they must be applied to the same text.
    return CompactChunk{kChunkPrefix.size(), chunk.size(), *size};
}

std::string fileListReply(const std::vector<FileRecord>& files) {
    return listReply(files, fileRecordJson);
}

std::string userListReply(const std::vector<User>& users) {
    return listReply(users, userJson);
}

Result<Reply> decodeReply(std::string_view text) {
    if (auto chunk = compactChunk(text)) {
        Reply reply;
        // Still Base64, as on the parser's path; decoding is left to the caller.
        reply.Chunk = SecretText(chunk->base64(text));
        return reply;
    }
    const Json message = parseBoundedJson(text, kMessageBounds);
    // Text that is malformed or beyond the bounds arrives as a discarded value and fails here as
    // well.
    if (!message.is_object()) return fail("message is not a JSON object");
    // The writers use lower-case names; the lookup ignores case, so these match. Values fill Reply
    // by position, so their order must follow its fields.
    return Reply{textField(message, "Status"), textField(message, "Error"),
                 textField(message, "Role"),   textField(message, "Filename"),
                 intField(message, "Size"),    secretField(message, "Chunk")};
}

Result<std::vector<FileRecord>> decodeFileList(std::string_view text) {
    return decodeList<FileRecord>(text, [](const Json& file) {
        return FileRecord{intField(file, "ID"),
                          textField(file, "OriginalName"),
                          textField(file, "StoredName"),
                          intField(file, "FileSize"),
                          intField(file, "MinAccessLevel"),
                          textField(file, "AddedAt")};
    });
}

Result<std::vector<User>> decodeUserList(std::string_view text) {
    return decodeList<User>(text, [](const Json& user) {
        // A missing or mistyped level is read as 0, not refused.
        return User{textField(user, "Username"), textField(user, "Role"),
                    intField(user, "AccessLevel")};
    });
}

}  // namespace ark
