/*
 * Shortens an overlong name for an audit row, cutting only where a UTF-8 character begins.
 */
#include "core/catalogue/account_name.h"

namespace ark {

std::string auditedName(std::string_view typed) {
    if (typed.size() <= kMaxAccountNameBytes) return std::string(typed);
    // Bytes 10xxxxxx continue a character: if one spans bytes 63 and 64, kept drops to 63.
    std::size_t kept = kAuditedNamePrefixBytes;
    while (kept > 0 && (static_cast<unsigned char>(typed[kept]) & 0xC0) == 0x80) --kept;
    return std::string(typed.substr(0, kept)) + "\u2026(cut, " + std::to_string(typed.size()) +
           " bytes)";
}

}  // namespace ark
