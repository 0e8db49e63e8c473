#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ark {

// No account has a longer name; a login with one is refused as an unknown name is.
inline constexpr std::size_t kMaxAccountNameBytes = 256;
inline constexpr std::string_view kAccountNameTooLong = "a user name is at most 256 bytes";

// What an audit row keeps of a name longer than the bound.
inline constexpr std::size_t kAuditedNamePrefixBytes = 64;

// A typed name as an audit row holds it: whole up to kMaxAccountNameBytes; a longer one as its
// first kAuditedNamePrefixBytes (a UTF-8 character is never split) and "…(cut, N bytes)".
[[nodiscard]] std::string auditedName(std::string_view typed);

}  // namespace ark
