#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ark {

// name with " (n)" before its extension, the part after the last dot: "a.tar.gz" gives
// "a.tar (2).gz"; "README" gives "README (2)"; a leading dot starts no extension, so ".bashrc"
// gives ".bashrc (2)".
[[nodiscard]] std::string numberedName(std::string_view name, int number);

// The names one batch writes into one folder, so that two of its files with the same name do
// not overwrite each other: the second is written as "name (2).ext", the third as
// "name (3).ext". A file that was in the folder before the batch does not count.
class BatchFileNames {
  public:
    // The name to write wanted under: wanted itself, or the first numbered form not yet written.
    [[nodiscard]] std::string nameFor(std::string_view wanted) const;
    // A file was written under name; later files of the batch keep off it.
    void written(std::string name);

  private:
    std::set<std::string, std::less<>> written_;
};

}  // namespace ark
