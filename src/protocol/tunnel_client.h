#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/catalogue/database.h"
#include "core/error.h"
#include "protocol/client_replies.h"
#include "protocol/frame.h"
#include "protocol/frame_stream.h"

namespace ark {

class BatchFileNames;

struct TunnelSettings {
    // The whole connect, name resolution included.
    std::chrono::milliseconds connectTimeout{5000};
    // How long a short exchange (login, lists, administrator commands) waits for its reply, and
    // for a running transfer to let go of the connection. A reply that does not come in time
    // cannot be paired with its request any more: the connection is shut down.
    std::chrono::milliseconds replyTimeout{30000};
    // Largest frame accepted from the server, checked before anything is allocated.
    std::uint32_t frameLimit = kClientFrameLimit;
};

// Bytes moved so far and the size announced for the file (0 when unknown or empty). A download
// reports from the thread that writes its chunks, not the caller's.
using TransferProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Where upload bytes come from: fills out from its start and returns how many bytes it put
// there; 0 at the end of the data. Called from a thread of the upload's own, one call at a time,
// and never after the upload has returned.
using UploadReader = std::function<Result<std::size_t>(std::span<std::uint8_t> out)>;

// Where a download goes. begin() comes with the header; then write() for every chunk in order;
// then finish() when the server ended the file with "eof", or abandon() on every other outcome
// after a successful begin(). write() runs on a thread of the download's own while the next chunk
// is read; the calls never overlap and all end before the download returns. When begin() or
// write() fails, the rest of the file is still read (so the connection stays in step) and
// dropped, and the download returns that error.
class DownloadSink {
  public:
    virtual ~DownloadSink() = default;
    [[nodiscard]] virtual Status begin(const RemoteFileHeader& header) = 0;
    [[nodiscard]] virtual Status write(std::span<const std::uint8_t> bytes) = 0;
    [[nodiscard]] virtual Status finish() = 0;
    virtual void abandon() = 0;
};

// The client's end of the tunnel: owns the connection and runs one exchange at a time on it.
// Every call may come from any thread; a call waits until the exchange before it has ended, so
// the frames of two exchanges never interleave. Calls that fail because of the server's answer
// return the server's error text, or a plain refusal text when it sent none.
//
// Once the connection is lost (closed by either side, a read or write error, a reply past the
// reply limit, a frame that cannot be followed, a frame of this client's own or one received
// before on this connection) every later call fails at once with the error that ended it;
// nothing reconnects. Destroy it only when no call is running (share it with
// background tasks through a shared_ptr).
class TunnelClient {
  public:
    // Takes the connected socket in every case (closed when no client can be made).
    [[nodiscard]] static Result<std::unique_ptr<TunnelClient>> open(
        int socketFd, std::span<const std::uint8_t> key, const TunnelSettings& settings = {});
    // The same over any channel (TLS on the socket, say), which it takes in every case.
    [[nodiscard]] static Result<std::unique_ptr<TunnelClient>> open(
        std::unique_ptr<ByteChannel> channel, std::span<const std::uint8_t> key,
        const TunnelSettings& settings = {});
    ~TunnelClient();
    TunnelClient(const TunnelClient&) = delete;
    TunnelClient& operator=(const TunnelClient&) = delete;

    // Short exchanges: each waits at most settings.replyTimeout for its reply.
    // The role of the user on success; "Invalid" (the server's text) for a wrong name or password.
    [[nodiscard]] Result<std::string> login(std::string_view username, std::string_view password);
    // The catalogue entries this session may see, newest first; an empty list for none.
    [[nodiscard]] Result<std::vector<FileRecord>> listFiles();
    // Every user of the vault; refused unless the session's role is "admin".
    [[nodiscard]] Result<std::vector<User>> listUsers();
    [[nodiscard]] Status deleteFile(std::int64_t id);
    [[nodiscard]] Status addUser(std::string_view username, std::string_view password,
                                 std::string_view role, std::int64_t level);
    [[nodiscard]] Status updateUser(std::string_view username, std::string_view role,
                                    std::int64_t level);
    [[nodiscard]] Status resetPassword(std::string_view username, std::string_view newPassword);
    [[nodiscard]] Status deleteUser(std::string_view username);

    // Transfers: meant for background threads; they wait for each frame as long as it takes
    // (close() ends them).
    // The header of a file that ended with "eof" and was accepted by the sink. A refusal
    // ("Access Denied") reaches the sink not at all; a stream that the server ends with an error
    // returns its text.
    [[nodiscard]] Result<RemoteFileHeader> download(std::int64_t id, DownloadSink& sink,
                                                    const TransferProgress& progress = {});
    // Sends name, size and level, then the reader's bytes in blocks of at most 65,536 bytes.
    // A stop request or a failing reader ends the upload with the cancel message, so the server
    // stores nothing; the call then fails with "Upload cancelled" or the reader's error.
    [[nodiscard]] Status upload(std::string_view name, std::int64_t size, std::int64_t level,
                                const UploadReader& reader, const TransferProgress& progress = {},
                                std::stop_token cancel = {});
    // The same for a local file, sent under its last path element. Anything but a regular file
    // (a FIFO, socket or device) is refused before a frame is sent, without waiting on it.
    [[nodiscard]] Status uploadFile(const std::filesystem::path& file, std::int64_t level,
                                    const TransferProgress& progress = {},
                                    std::stop_token cancel = {});

    // Shuts the connection down at once, from any thread: a running exchange returns with an
    // error, and so does every later one.
    void close();
    // Tells the server that no request follows and waits (at most the reply limit) until it has
    // closed its end, after a running exchange has ended. For an orderly end in tests and tools.
    void hangUp();
    // False once the connection is lost or closed.
    [[nodiscard]] bool isOpen() const;
    // True while an exchange runs; a hint for screens that would rather not wait.
    [[nodiscard]] bool busy() const { return busy_.load(); }
    // Watches the connection between exchanges: when the server closes it (or it fails) while
    // no exchange runs, the connection is lost with that error and onClosed runs once, on a
    // thread of the watch's own. A close that an exchange meets is that exchange's error. At
    // most one watch per client.
    void watchIdleClose(std::function<void()> onClosed);
    // Changes the reply limit of the exchanges that start from now on.
    void setReplyTimeout(std::chrono::milliseconds limit);
    // The error that ended the connection, none while it is open; where the server ended it,
    // with the likely cause (see explainConnectionLoss).
    [[nodiscard]] std::optional<Error> lostError() const;
    // True once a frame from the server has opened under the session key: the peer is a tunnel
    // that holds this key.
    [[nodiscard]] bool hasAnswered() const { return answered_.load(); }

  private:
    TunnelClient(FrameStream stream, const TunnelSettings& settings);

    enum class Wait { Bounded, Unbounded };
    class Turn;
    // False when a bounded wait for the connection ran out.
    [[nodiscard]] bool takeTurn(Wait wait);
    void endTurn();
    template <class Body>
    auto exchange(Wait wait, Body&& body) -> decltype(body());
    [[nodiscard]] Status send(std::string_view message);
    // A lone reply; one that fails authentication is skipped and the connection kept.
    [[nodiscard]] Result<SecretText> receive(Wait wait);
    // A frame that decides what follows: any failure loses the connection.
    [[nodiscard]] Result<SecretText> receiveInStream();
    // The same into frame, whose storage is reused.
    [[nodiscard]] Status receiveInStreamInto(SecretText& frame);
    // The same for a stream that may carry binary chunks (their bytes go to chunk).
    [[nodiscard]] Result<FrameStream::Received> receiveChunkOrMessage(SecretText& message,
                                                                      SecretBytes& chunk);
    // A frame that buildChunkFrame built; a failure loses the connection.
    [[nodiscard]] Status writeFrame(std::span<const std::uint8_t> frame);
    [[nodiscard]] Result<SecretText> request(const SecretText& message);
    [[nodiscard]] Status statusExchange(const SecretText& message);
    // tunnel_transfers.cpp
    [[nodiscard]] Status receiveFile(DownloadSink& sink, const RemoteFileHeader& header,
                                     const TransferProgress& progress);
    // Sends the reader's bytes as chunk messages. The error of a lost connection, or else how
    // the data ended: an error when the reader failed or a stop was requested.
    [[nodiscard]] Result<Status> sendBlocks(std::int64_t size, const UploadReader& reader,
                                            const TransferProgress& progress,
                                            const std::stop_token& cancel);
    // Ends the connection for good; the first error given is the one later calls return.
    Error loseConnection(Error error);
    // The watch's thread: waits for the peer's close, then for the exchange under way to end.
    void awaitIdleClose(int fd, const std::function<void()>& onClosed);

    [[nodiscard]] std::chrono::milliseconds replyTimeout() const;

    FrameStream stream_;
    std::atomic<std::chrono::milliseconds::rep> replyTimeoutMs_;
    // The connection is taken for one exchange at a time: busy_ is set and cleared under
    // turnMutex_, and turnFree_ wakes the next caller.
    std::mutex turnMutex_;
    std::condition_variable turnFree_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> answered_{false};
    mutable std::mutex lostMutex_;
    std::optional<Error> lost_;
    std::thread idleWatch_;
};

// Opens the tunnel's plain channel to address ("host:port", a host name or an IP address;
// "[::1]:9000" for IPv6) with the session key as hex digits of either case (openTunnel in
// tunnel_connect.h offers the TLS channel). Errors: "invalid hex key" for an odd number
// of digits or a character that is no hex digit; a refusal of any key that is not 16, 24 or 32
// bytes (AES-128/192/256-GCM); otherwise the network layer's error text.
[[nodiscard]] Result<std::unique_ptr<TunnelClient>> connectTunnel(
    std::string_view address, std::string_view keyHex, const TunnelSettings& settings = {});

// Downloads into folder under the last path element of the server's file name, through a
// ReplacingFile that takes the target's place only once the file ended with "eof": a failed
// download leaves nothing behind and an existing file of that name untouched. Refuses a name
// whose last element is "", "." or "..". With batch, a name that an earlier file of the same
// batch was written under gets a number (see BatchFileNames). Returns the path written.
[[nodiscard]] Result<std::filesystem::path> downloadToFolder(TunnelClient& client, std::int64_t id,
                                                             const std::filesystem::path& folder,
                                                             const TransferProgress& progress = {},
                                                             BatchFileNames* batch = nullptr);

}  // namespace ark
