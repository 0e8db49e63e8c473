#include "core/files/batch_names.h"

#include <utility>

namespace ark {

std::string numberedName(std::string_view name, int number) {
    const std::size_t dot = name.rfind('.');
    const std::size_t stemEnd = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    std::string numbered(name.substr(0, stemEnd));
    numbered += " (" + std::to_string(number) + ")";
    numbered += name.substr(stemEnd);
    return numbered;
}

std::string BatchFileNames::nameFor(std::string_view wanted) const {
    if (!written_.contains(wanted)) return std::string(wanted);
    for (int number = 2;; ++number) {
        std::string candidate = numberedName(wanted, number);
        if (!written_.contains(candidate)) return candidate;
    }
}

void BatchFileNames::written(std::string name) {
    written_.insert(std::move(name));
}

}  // namespace ark
