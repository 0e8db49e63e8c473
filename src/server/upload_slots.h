#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace ark {

// At most this many uploads are received at once in the process, whichever sessions send them:
// each holds its frames in flight and its container's sealing ring in memory until it ends.
inline constexpr std::size_t kMaxUploadsAtOnce = 32;

// What an uploader is told when no place is free.
[[nodiscard]] std::string uploadsBusyError();

// A place among the uploads being received; freed when it goes.
class UploadSlot {
  public:
    // A place, or none while kMaxUploadsAtOnce uploads are being received.
    [[nodiscard]] static std::optional<UploadSlot> take();
    UploadSlot(UploadSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
    UploadSlot& operator=(UploadSlot&&) = delete;
    ~UploadSlot();

  private:
    UploadSlot() = default;
    bool held_ = true;
};

}  // namespace ark
