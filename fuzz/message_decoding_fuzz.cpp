// Decoding of tunnel messages, whose members are matched to record fields without regard to
// letter case: the request envelope and every payload record, the replies and both lists. A list
// that decodes must come back the same after encoding it again.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol/json_fields.h"
#include "protocol/replies.h"
#include "protocol/requests.h"

namespace {

// Tries one payload against all the decoders, whatever kind of request it came with. The results
// are dropped: a decoder only has to survive input meant for another.
void decodeEveryPayload(const ark::Json& payload) {
    (void)ark::decodeLoginPayload(payload);
    (void)ark::decodeFileIdPayload(payload);
    (void)ark::decodeUploadPayload(payload);
    (void)ark::decodeAddUserPayload(payload);
    (void)ark::decodeUpdateUserPayload(payload);
    (void)ark::decodeResetPasswordPayload(payload);
    (void)ark::decodeDeleteUserPayload(payload);
}

// Compares position by position, so a list that comes back in another order counts as different.
bool sameFiles(const std::vector<ark::FileRecord>& a, const std::vector<ark::FileRecord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].ID != b[i].ID || a[i].OriginalName != b[i].OriginalName ||
            a[i].StoredName != b[i].StoredName || a[i].FileSize != b[i].FileSize ||
            a[i].MinAccessLevel != b[i].MinAccessLevel || a[i].AddedAt != b[i].AddedAt) {
            return false;
        }
    }
    return true;
}

// Order matters here as well; two empty lists are equal.
bool sameUsers(const std::vector<ark::User>& a, const std::vector<ark::User>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].Username != b[i].Username || a[i].Role != b[i].Role ||
            a[i].AccessLevel != b[i].AccessLevel) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const ark::Request request = ark::decodeRequest(text);
    decodeEveryPayload(request.Payload);
    // Also takes the whole input as a payload, so the fuzzer can reach these decoders without
    // first building a valid envelope.
    decodeEveryPayload(ark::parseJson(text));
    (void)ark::decodeReply(text);

    // The check starts from the decoded records and not from the text, since the same list can be
    // written with other spacing or letter case.
    if (auto files = ark::decodeFileList(text)) {
        auto again = ark::decodeFileList(ark::fileListReply(*files));
        if (!again || !sameFiles(*files, *again)) std::abort();
    }
    if (auto users = ark::decodeUserList(text)) {
        auto again = ark::decodeUserList(ark::userListReply(*users));
        // A reply that no longer decodes is as much a failure as one with changed records.
        if (!again || !sameUsers(*users, *again)) std::abort();
    }
    return 0;
}
