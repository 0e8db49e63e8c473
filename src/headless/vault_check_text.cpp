/*
 * Turns the results of a vault check, an audit chain check and a manifest check into text lines or
 * one JSON object. Nothing is printed here: each function reads its arguments and returns a
 * string. The text side builds up from problemLine and summaryLine to reportText, with names and
 * details passed through printable. The JSON side gathers chainJson and manifestObject into
 * reportJson, and leaves the escaping of names to the JSON library.
 */
#include "headless/vault_check_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace headless {

namespace {

// Works byte by byte, so "a\nb" becomes "a?b". The cast matters where char is signed: a UTF-8 byte
// such as 0xC3 would be negative there, count as below 0x20 and be replaced.
std::string printable(std::string text) {
    std::ranges::replace_if(
        text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return text;
}

// Suits only words that take a plain s: 0 gives "0 files", 1 gives "1 file" and 2 gives "2 files".
std::string plural(std::size_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

nlohmann::json chainJson(const ark::AuditChainState& chain) {
    // Stays null while the chain holds, so the "broken" key is present in both cases.
    nlohmann::json broken = nullptr;
    if (chain.broken) {
        broken = {{"kind", ark::auditBreakKindName(chain.broken->kind)},
                  {"row", chain.broken->rowId},
                  {"message", chain.broken->message}};
    }
    return {{"intact", !chain.broken},
            {"rows_checked", chain.rowsChecked},
            {"unchained", chain.unchained},
            {"checkpoint",
             chain.checkpoint.empty() ? nlohmann::json(nullptr) : nlohmann::json(chain.checkpoint)},
            {"broken", broken}};
}

nlohmann::json manifestObject(const std::vector<std::string>& problems) {
    nlohmann::json lines = nlohmann::json::array();
    for (const std::string& problem : problems) lines.push_back(printable(problem));
    return {{"intact", problems.empty()}, {"problems", lines}};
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

std::string checkpointLine(const ark::AuditChainState& chain) {
    // reportText takes the empty string as a sign to leave the line out, so a broken chain yields
    // no checkpoint to note down.
    if (chain.broken || chain.checkpoint.empty()) return "";
    return "Audit checkpoint: " + chain.checkpoint;
}

std::string reportText(const ark::VaultCheckReport& report, const ark::AuditChainState& chain) {
    std::string text;
    for (const auto& problem : report.problems) text += problemLine(problem) + "\n";
    text += summaryLine(report) + "\n" + ark::auditChainLine(chain) + "\n";
    if (const std::string checkpoint = checkpointLine(chain); !checkpoint.empty()) {
        text += checkpoint + "\n";
    }
    return text;
}

std::string manifestText(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += printable(problem) + "\n";
    if (problems.empty()) return text + "Manifest: intact.\n";
    return text + "Manifest: " + plural(problems.size(), "problem") +
           ", the generation is not as it was written.\n";
}

std::string manifestJson(const std::vector<std::string>& problems) {
    const nlohmann::json object{{"manifest", manifestObject(problems)}};
    // The -1 keeps the object on one line. By default dump throws on text that is not valid UTF-8;
    // with replace, a stray byte becomes U+FFFD and the output is still produced.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reportJson(const ark::VaultCheckReport& report, const ark::AuditChainState& chain,
                       const std::optional<std::vector<std::string>>& manifest) {
    nlohmann::json counts = nlohmann::json::object();
    nlohmann::json problems = nlohmann::json::array();
    for (const auto& problem : report.problems) {
        const std::string kind(ark::problemKindName(problem.kind));
        // value gives 0 for a kind not met before, so a kind without problems has no key. Two
        // damaged entries and one stray file give {"damaged": 2, "stray file": 1}.
        counts[kind] = counts.value(kind, 0) + 1;
        nlohmann::json item{{"kind", kind}};
        // The keys depend on whether the problem belongs to a catalogue entry. With an id,
        // clear_name is present even when unknown, as null; without one, the name goes under
        // file_name and there is no id key.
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
    nlohmann::json object{{"files_checked", report.entriesChecked},
                          {"problem_count", report.problems.size()},
                          {"counts", counts},
                          {"problems", problems},
                          {"audit_chain", chainJson(chain)}};
    if (manifest) object["manifest"] = manifestObject(*manifest);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace headless
