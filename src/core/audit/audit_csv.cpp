/*
 * Turns audit rows into CSV text: AuditCsvLine() writes the id bare and passes the four text cells
 * through appendCell(), which quotes them.
 */
#include "core/audit/audit_csv.h"

#include <string_view>

namespace ark {

namespace {

// Quotes inside the value are doubled: a"b becomes "a""b", while =1+1 becomes "'=1+1". An empty
// value gives just the two outer quotes.
void appendCell(std::string& line, std::string_view value) {
    const bool formula = !value.empty() &&
                         std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos;
    line += '"';
    if (formula) line += '\'';
    for (const char c : value) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

}  // namespace

std::string AuditCsvHeader() {
    return "id,timestamp,actor,action,details\r\n";
}

std::string AuditCsvLine(const AuditRow& row) {
    std::string line = std::to_string(row.ID);
    for (const std::string_view cell :
         {std::string_view(row.Timestamp), std::string_view(row.Actor),
          std::string_view(row.Action), std::string_view(row.Details)}) {
        line += ',';
        appendCell(line, cell);
    }
    line += "\r\n";
    return line;
}

}  // namespace ark
