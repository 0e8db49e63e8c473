#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"

namespace ark::bench {

// Ends a benchmark that cannot go on; it prints no figures then.
[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

template <class T>
T need(Result<T> result, const char* what) {
    if (!result) die(std::string(what) + ": " + result.error().message);
    return std::move(*result);
}

inline void need(const Status& status, const char* what) {
    if (!status) die(std::string(what) + ": " + status.error().message);
}

}  // namespace ark::bench
