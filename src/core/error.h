#pragma once

#include <expected>
#include <string>

namespace ark {

// An operation that fails returns one of these; nothing is thrown across modules.
struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace ark
