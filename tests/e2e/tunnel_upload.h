#pragma once

// A client end of the tunnel for the tests that upload to and delete from a served vault.

#include <span>
#include <string>
#include <string_view>

#include "arkwell_processes.h"
#include "protocol/replies.h"
#include "protocol/requests.h"

namespace e2e {

inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The client end of an upload, driven frame by frame.
class Upload {
  public:
    Upload(int port, const ark::SecretBytes& key) : stream_(e2e::openFrameStream(port, key)) {}

    [[nodiscard]] bool begin(const std::string& name, std::int64_t size) {
        return exchange(ark::loginRequest("admin", "admin-pass")) == "ok" &&
               exchange(ark::uploadFileRequest(name, size, 5)) == "ready";
    }
    [[nodiscard]] bool sendChunk(const std::string& bytes) {
        return stream_ && stream_->send(ark::chunkMessage(bytesOf(bytes))).has_value();
    }
    // The status of the reply to the end message.
    std::string end() { return exchange(ark::statusMessage(ark::status::kEof)); }
    ark::Result<ark::FrameStream>& stream() { return stream_; }

    // The status of the reply to request, "" when none came.
    std::string exchange(std::string_view request) {
        if (!stream_ || !stream_->send(request)) return {};
        auto reply = stream_->receive();
        if (!reply) return {};
        auto decoded = ark::decodeReply(*reply);
        return decoded ? decoded->Status : std::string();
    }

  private:
    ark::Result<ark::FrameStream> stream_;
};

}  // namespace e2e
