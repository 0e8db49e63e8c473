/*
 * Turns catalogue records into the folder a mount shows. Records are taken by ascending id, their
 * names are made fit for a file system and then made unique, in that order, because cleaning can
 * make two different names equal: "a/b" and "a", tab, "b" both become "a_b".
 */
#include "core/mount/mounted_listing.h"

#include <algorithm>
#include <vector>

#include "core/files/batch_names.h"

namespace ark {

namespace {

// Takes an unsigned char because a negative char, as UTF-8 bytes can be, would count as below
// 0x20.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The length of text cut to at most limit bytes, ending before a UTF-8 continuation byte.
std::size_t utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // With a limit of 240 and a two-byte character at 239 and 240, byte 240 is a continuation, so
    // the cut moves to 239.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

std::string mountedName(std::string_view clearName) {
    std::string name(clearName.substr(0, utf8CutLength(clearName, kLongestMountedName)));
    for (char& c : name) {
        if (c == '/' || isControl(static_cast<unsigned char>(c))) c = '_';
    }
    if (name.empty() || name == "." || name == "..") name.insert(0, "_");
    return name;
}

MountedListing listMountedFiles(std::span<const FileRecord> records) {
    std::vector<const FileRecord*> byId;
    for (const FileRecord& record : records) {
        if (record.OriginalName != kLockedName) byId.push_back(&record);
    }
    std::ranges::sort(byId, {}, &FileRecord::ID);

    BatchFileNames names;
    MountedListing listing;
    for (const FileRecord* record : byId) {
        std::string name = names.nameFor(mountedName(record->OriginalName));
        // Marks the name as taken before the next record asks for one.
        names.written(name);
        listing.emplace(
            std::move(name),
            MountedFile{
                .id = record->ID,
                .storedName = record->StoredName,
                .size = static_cast<std::uint64_t>(std::max<std::int64_t>(record->FileSize, 0)),
                .modified = addedTime(record->AddedAt),
                .seal = record->seal,
            });
    }
    return listing;
}

std::time_t addedTime(std::string_view rfc3339) {
    std::tm parts{};
    const std::string text(rfc3339);
    const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    if (end == nullptr || *end != '\0') return 0;
    // timegm takes the parts as UTC; mktime would shift them by the local zone.
    return ::timegm(&parts);
}

}  // namespace ark
