#include "arkwell/vault_check_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace arkwell {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
// below 0x20 and turn UTF-8 letters into '?'. A name "a\nb" comes out as "a?b".
std::string printable(std::string text) {
    std::ranges::replace_if(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return text;
}

// Only a count of 1 stays singular: "1 file", but "0 files" and "2 files".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string problemLine(const ark::VaultProblem& problem) {
    std::string line(ark::problemKindName(problem.kind));
    line += ": ";
    if (problem.entryId) line += "entry " + std::to_string(*problem.entryId) + ", ";
    line += printable(problem.storedName);
    if (problem.clearName) line += " (" + printable(*problem.clearName) + ")";
    if (!problem.detail.empty()) line += ": " + printable(problem.detail);
    return line;
}

std::string summaryLine(const ark::VaultCheckReport& report) {
    const std::string files = plural(static_cast<std::size_t>(report.entriesChecked), "file");
    if (report.problems.empty()) return "No problems found in " + files + ".";
    return plural(report.problems.size(), "problem") + " found in " + files + ".";
}

std::string reportText(const ark::VaultCheckReport& report) {
    std::string text;
    for (const auto& problem : report.problems) text += problemLine(problem) + "\n";
    return text + summaryLine(report) + "\n";
}

std::string reportJson(const ark::VaultCheckReport& report) {
    nlohmann::json counts = nlohmann::json::object();
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& problem : report.problems) {
        const std::string kind(ark::problemKindName(problem.kind));
        counts[kind] = counts.value(kind, 0) + 1;
        nlohmann::json item{{"kind", kind}};
        if (problem.entryId) {
            item["id"] = *problem.entryId;
            item["stored_name"] = problem.storedName;
            item["clear_name"] =
                problem.clearName ? nlohmann::json(*problem.clearName) : nlohmann::json(nullptr);
        } else {
            item["file_name"] = problem.storedName;
        }
        if (!problem.detail.empty()) item["detail"] = problem.detail;
        problems.push_back(std::move(item));
    }
    const nlohmann::json object{{"files_checked", report.entriesChecked},
                                {"problem_count", report.problems.size()},
                                {"counts", counts},
                                {"problems", problems}};
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace arkwell
