/*
 * Exports the matching audit rows as CSV by walking DBManager::ReadAuditPage() from the highest id
 * downwards and appending each page to a ReplacingFile. Only the commit() after the last page
 * completes the export; an error or a stop returns before it.
 */
#include "core/audit/audit_csv_file.h"

#include "core/audit/audit_csv.h"
#include "core/catalogue/database.h"
#include "core/files/replacing_file.h"

namespace ark {

namespace {

constexpr int kExportPageSize = 1000;

Status writeText(ReplacingFile& file, const std::string& text) {
    return file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

Result<std::int64_t> WriteAuditCsvFile(DBManager& db, const AuditFilter& filter,
                                       const std::filesystem::path& target,
                                       const AuditExportGoOn& goOn) {
    auto file = ReplacingFile::Create(target);
    if (!file) return std::unexpected(file.error());
    if (auto written = writeText(*file, AuditCsvHeader()); !written) {
        return std::unexpected(written.error());
    }
    std::int64_t count = 0;
    AuditPageRequest request{filter, std::numeric_limits<std::int64_t>::max(), kExportPageSize};
    for (;;) {
        if (goOn && !goOn(count)) return fail("the export was stopped");
        auto page = db.ReadAuditPage(request);
        if (!page) return std::unexpected(page.error());
        std::string lines;
        for (const AuditRow& row : *page) lines += AuditCsvLine(row);
        if (auto written = writeText(*file, lines); !written) {
            return std::unexpected(written.error());
        }
        count += std::int64_t(page->size());
        // A short page is the last one. With exactly 2000 matches, two full pages are followed by
        // an empty third, which ends the loop here before back() could be called on it.
        if (page->size() < std::size_t(kExportPageSize)) break;
        request.beforeId = page->back().ID;
    }
    if (auto committed = file->commit(); !committed) return std::unexpected(committed.error());
    return count;
}

}  // namespace ark
