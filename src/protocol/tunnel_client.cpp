/*
 * The client's end of the tunnel: sends requests as frames and turns the replies into results.
 * Each operation runs as an exchange, which waits for its turn, checks that the connection still
 * stands, then sends and receives, so replies cannot reach the wrong caller. Failures of the
 * stream go through loseConnection, which records the first cause and shuts the socket down; later
 * exchanges return that error. An optional watch thread reports a close by the peer between
 * exchanges. Where both mutexes are held, turnMutex_ is taken before lostMutex_.
 */
#include "protocol/tunnel_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/container/container.h"
#include "core/container/container_io.h"
#include "core/format.h"
#include "protocol/connection_loss.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "protocol/session_key.h"
#include "protocol/tcp_connect.h"

namespace ark {

namespace {

// Also a marker: loseConnection compares messages with it to tell our own close from a failure.
constexpr std::string_view kClosed = "connection closed";
// What the next read would have met; explainConnectionLoss puts the likely cause around it.
constexpr std::string_view kClosedByServer = "EOF";

// Whole seconds read as seconds, the rest as milliseconds: 30000 gives "30 seconds", 1500 gives
// "1500 milliseconds".
std::string secondsText(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
    return std::to_string(ms) + " milliseconds";
}

Status refuseNonRegular(const std::filesystem::path& file) {
    return fail(file.string() +
                ": not a regular file; pipes, sockets and devices cannot be uploaded");
}

}  // namespace

Result<std::unique_ptr<TunnelClient>> TunnelClient::open(int socketFd,
                                                         std::span<const std::uint8_t> key,
                                                         const TunnelSettings& settings) {
    return open(std::make_unique<SocketChannel>(socketFd), key, settings);
}

Result<std::unique_ptr<TunnelClient>> TunnelClient::open(std::unique_ptr<ByteChannel> channel,
                                                         std::span<const std::uint8_t> key,
                                                         const TunnelSettings& settings) {
    auto stream =
        FrameStream::create(std::move(channel), key, settings.frameLimit, TunnelEnd::Client);
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<TunnelClient>(new TunnelClient(std::move(*stream), settings));
}

TunnelClient::TunnelClient(FrameStream stream, const TunnelSettings& settings)
    : stream_(std::move(stream)), replyTimeoutMs_(settings.replyTimeout.count()) {}

void TunnelClient::setReplyTimeout(std::chrono::milliseconds limit) {
    // Atomic, so it may change while another thread is in an exchange. A deadline already computed
    // stays as it was; the next wait uses the new limit.
    replyTimeoutMs_.store(limit.count());
}

std::chrono::milliseconds TunnelClient::replyTimeout() const {
    return std::chrono::milliseconds(replyTimeoutMs_.load());
}

TunnelClient::~TunnelClient() {
    // Wakes the watch, which then finds the connection lost and reports nothing.
    (void)loseConnection({std::string(kClosed)});
    // The watch uses this object, so it must end before the members go. Do not destroy the client
    // from within onClosed: that runs on the watch thread, which cannot join itself.
    if (idleWatch_.joinable()) idleWatch_.join();
}

// Ends the exchange's turn on every way out of it.
class TunnelClient::Turn {
  public:
    explicit Turn(TunnelClient& client) : client_(client) {}
    ~Turn() { client_.endTurn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    TunnelClient& client_;
};

// Waits until no exchange runs, then marks the connection busy under the same lock, so two waiters
// cannot both get in. A bounded wait gives up after the reply time-out and returns false; an
// unbounded one returns true however long it took. After true, a Turn must be made to give the
// turn back.
bool TunnelClient::takeTurn(Wait wait) {
    std::unique_lock lock(turnMutex_);
    const auto free = [this] { return !busy_.load(); };
    if (wait == Wait::Unbounded) {
        turnFree_.wait(lock, free);
    } else if (!turnFree_.wait_for(lock, replyTimeout(), free)) {
        return false;
    }
    busy_.store(true);
    return true;
}

void TunnelClient::endTurn() {
    {
        const std::lock_guard lock(turnMutex_);
        // Changed under the mutex so that a waiter which has just seen busy_ set, but does not
        // sleep yet, cannot miss the wake-up.
        busy_.store(false);
    }
    // The idle watch may wait beside the next exchange; it never takes the turn itself.
    turnFree_.notify_all();
}

template <class Body>
auto TunnelClient::exchange(Wait wait, Body&& body) -> decltype(body()) {
    if (!takeTurn(wait)) {
        return fail("the connection is still busy with a transfer; try again when it has ended");
    }
    const Turn turn(*this);
    // Looked up after the turn is taken, because the exchange waited for may have lost the
    // connection. The Turn already exists, so this return releases it.
    if (auto lost = lostError()) return std::unexpected(*lost);
    return body();
}

Status TunnelClient::send(std::string_view message) {
    auto sent = stream_.send(message);
    // A failed send may have left part of a frame on the wire, so the connection is given up, not
    // retried.
    if (!sent) return std::unexpected(loseConnection(sent.error()));
    return sent;
}

Result<SecretText> TunnelClient::receive(Wait wait) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Fixed once before reading, so the limit covers the whole frame, however slowly its bytes
    // arrive.
    if (wait == Wait::Bounded) deadline = std::chrono::steady_clock::now() + replyTimeout();
    auto frame = stream_.receive(deadline);
    if (frame) {
        // Remembered for loseConnection, which passes it on when the cause of a loss is worked
        // out.
        answered_.store(true);
        return frame;
    }
    // A lone reply that fails authentication has been read whole: the next one can still be
    // read.
    if (frame.error().message == kAuthFailed) return frame;
    if (frame.error().message == kReadTimedOut) {
        return std::unexpected(
            loseConnection({"no reply from the server within " + secondsText(replyTimeout()) +
                            ": it stopped answering; the connection has been closed"}));
    }
    return std::unexpected(loseConnection(frame.error()));
}

// For replies inside a transfer. Unlike receive(), it sets no deadline and treats a failed
// authentication as a lost connection, since an unreadable message leaves it unknown what follows.
Result<SecretText> TunnelClient::receiveInStream() {
    SecretText frame;
    if (auto got = receiveInStreamInto(frame); !got) return std::unexpected(got.error());
    return frame;
}

Status TunnelClient::receiveInStreamInto(SecretText& frame) {
    if (auto got = stream_.receiveInto(frame); !got) {
        return std::unexpected(loseConnection(got.error()));
    }
    answered_.store(true);
    return {};
}

Result<FrameStream::Received> TunnelClient::receiveChunkOrMessage(SecretText& message,
                                                                  SecretBytes& chunk) {
    // The result tells which of the two buffers was filled. As with the other reads inside a
    // transfer, every error here loses the connection.
    auto got = stream_.receiveInStreamInto(message, chunk);
    if (!got) return std::unexpected(loseConnection(got.error()));
    answered_.store(true);
    return got;
}

Status TunnelClient::writeFrame(std::span<const std::uint8_t> frame) {
    auto written = stream_.writeFrame(frame);
    if (!written) return std::unexpected(loseConnection(written.error()));
    return written;
}

// Call it from within an exchange: without the turn, another thread could read this request's
// reply.
Result<SecretText> TunnelClient::request(const SecretText& message) {
    if (auto sent = send(message); !sent) return std::unexpected(sent.error());
    return receive(Wait::Bounded);
}

// Shared by the operations whose reply is a bare status. A refusal by the server comes back as an
// error but leaves the connection open for the next request.
Status TunnelClient::statusExchange(const SecretText& message) {
    return exchange(Wait::Bounded, [&]() -> Status {
        auto reply = request(message);
        if (!reply) return std::unexpected(reply.error());
        return examineStatusReply(*reply, status::kOk, kRefusedRequest);
    });
}

Result<std::string> TunnelClient::login(std::string_view username, std::string_view password) {
    return exchange(Wait::Bounded, [&]() -> Result<std::string> {
        auto reply = request(loginRequest(username, password));
        if (!reply) return std::unexpected(reply.error());
        // A rejected login fails in examining the reply, not in the stream, so the same connection
        // can try again.
        return examineLoginReply(*reply);
    });
}

Result<std::vector<FileRecord>> TunnelClient::listFiles() {
    return exchange(Wait::Bounded, [&]() -> Result<std::vector<FileRecord>> {
        auto reply = request(listFilesRequest());
        if (!reply) return std::unexpected(reply.error());
        return examineFileList(*reply);
    });
}

Result<std::vector<User>> TunnelClient::listUsers() {
    return exchange(Wait::Bounded, [&]() -> Result<std::vector<User>> {
        auto reply = request(listUsersRequest());
        if (!reply) return std::unexpected(reply.error());
        return examineUserList(*reply);
    });
}

Status TunnelClient::deleteFile(std::int64_t id) {
    return statusExchange(deleteFileRequest(id));
}

Status TunnelClient::addUser(std::string_view username, std::string_view password,
                             std::string_view role, std::int64_t level) {
    return statusExchange(addUserRequest(username, password, role, level));
}

Status TunnelClient::updateUser(std::string_view username, std::string_view role,
                                std::int64_t level) {
    return statusExchange(updateUserRequest(username, role, level));
}

Status TunnelClient::resetPassword(std::string_view username, std::string_view newPassword) {
    return statusExchange(resetPasswordRequest(username, newPassword));
}

Status TunnelClient::deleteUser(std::string_view username) {
    return statusExchange(deleteUserRequest(username));
}

Result<RemoteFileHeader> TunnelClient::download(std::int64_t id, DownloadSink& sink,
                                                const TransferProgress& progress) {
    // Waits for the turn without limit, so a download queues behind a long transfer where a short
    // request would give up.
    return exchange(Wait::Unbounded, [&]() -> Result<RemoteFileHeader> {
        if (auto sent = send(getFileRequest(id)); !sent) return std::unexpected(sent.error());
        // Whether chunks follow depends on this reply: one that cannot be read loses the stream.
        auto reply = receiveInStream();
        if (!reply) return std::unexpected(reply.error());
        auto header = examineDownloadHeader(*reply);
        if (!header) return header;  // a refusal: no chunk follows
        // The turn is kept until the chunks have been received; a request sent in between would
        // find file data where it expects its reply.
        if (auto received = receiveFile(sink, *header, progress); !received) {
            return std::unexpected(received.error());
        }
        return header;
    });
}

// The sequence is request, ready, blocks, an end message, then one final reply. It must run to
// that reply once the server is ready, or the next exchange would read it as its own.
Status TunnelClient::upload(std::string_view name, std::int64_t size, std::int64_t level,
                            const UploadReader& reader, const TransferProgress& progress,
                            std::stop_token cancel) {
    return exchange(Wait::Unbounded, [&]() -> Status {
        if (auto sent = send(uploadFileRequest(name, size, level)); !sent) return sent;
        auto ready = receiveInStream();
        if (!ready) return std::unexpected(ready.error());
        if (auto accepted = examineStatusReply(*ready, status::kReady, kRefusedUpload); !accepted) {
            return accepted;  // the refusal ends the exchange
        }

        // Whatever stops the upload early ends it with the cancel message: the server then
        // stores nothing, and its one reply keeps the connection in step.
        auto blocks = sendBlocks(size, reader, progress, cancel);
        // Two levels of failure: an error in blocks itself means that nothing more can be sent, so
        // no cancel is tried. An error in the Status inside it means that the upload stopped early
        // on a connection that still works.
        if (!blocks) return std::unexpected(blocks.error());
        const Status& ended = *blocks;
        const std::string_view end = ended ? status::kEof : status::kCancel;
        if (auto sentEnd = send(statusMessage(end)); !sentEnd) return sentEnd;
        auto stored = receive(Wait::Unbounded);
        if (!stored) return std::unexpected(stored.error());
        // The reply to a cancel has been read just to keep the connection in step; the caller gets
        // the reason the upload stopped.
        if (!ended) return ended;
        return examineStatusReply(*stored, status::kOk, kRefusedUpload);
    });
}

Status TunnelClient::uploadFile(const std::filesystem::path& file, std::int64_t level,
                                const TransferProgress& progress, std::stop_token cancel) {
    auto name = lastPathElement(file.string());
    if (!name) return fail(file.string() + ": " + name.error().message);
    // Opening a FIFO without a writer would wait forever: open without blocking, look at what
    // was opened, and only then read the usual way.
    const container_io::FileDescriptor fd = container_io::openFile(file, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!fd.valid()) {
        // Saved at once, because the stat below may overwrite errno.
        const int openError = errno;
        // A socket cannot be opened at all; say what it is rather than how open() failed.
        if (::stat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
            // Reached for a path that cannot be examined and for a regular file that would not
            // open, for example for lack of permission; in both cases open's error is the useful
            // one.
            return container_io::systemError("open", file, openError);
        }
        return refuseNonRegular(file);
    }
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) return container_io::systemError("stat", file, errno);
    if (!S_ISREG(info.st_mode)) return refuseNonRegular(file);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Clears this one flag and writes the others back unchanged.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return container_io::systemError("fcntl", file, errno);
    }
    // The size announced is the one seen at fstat. The reader captures locals by reference, which
    // holds because upload returns before fd is closed.
    return upload(
        *name, static_cast<std::int64_t>(info.st_size), level,
        [&](std::span<std::uint8_t> out) { return container_io::readFull(fd.get(), out, file); },
        progress, std::move(cancel));
}

void TunnelClient::close() {
    (void)loseConnection({std::string(kClosed)});
}

// An orderly end: waits for a running exchange, closes the sending half, reads until the server
// ends too, then shuts the rest. Closing with unread bytes could make TCP reset the connection and
// discard what the server has not read yet.
void TunnelClient::hangUp() {
    (void)takeTurn(Wait::Unbounded);
    const Turn turn(*this);
    if (lostError()) return;
    ::shutdown(stream_.fd(), SHUT_WR);
    // One deadline for the whole drain, not one per frame, so a server that keeps sending cannot
    // hold it up. The frames are dropped, and the first failed read, be it the end, the time-out
    // or a bad frame, stops the loop.
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout();
    while (stream_.receive(deadline)) {
    }
    (void)loseConnection({std::string(kClosed)});
}

void TunnelClient::watchIdleClose(std::function<void()> onClosed) {
    const int fd = stream_.fd();
    if (fd < 0) return;
    // Call at most once per client: assigning to a std::thread that is still joinable ends the
    // process. The thread uses this object, and the destructor joins it.
    idleWatch_ =
        std::thread([this, fd, onClosed = std::move(onClosed)] { awaitIdleClose(fd, onClosed); });
}

void TunnelClient::awaitIdleClose(int fd, const std::function<void()>& onClosed) {
    // Only the peer's close (or a failure) wakes this poll, never a reply: it consumes nothing,
    // so it may run beside an exchange.
    pollfd end{fd, POLLRDHUP, 0};
    // Waits without limit and repeats after a signal alone; another failure of poll is handled
    // like a close.
    while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
    }
    {
        // Held while deciding, so that no exchange starts on a connection about to be lost.
        std::unique_lock lock(turnMutex_);
        // Lets a running exchange finish first, since it may still read a reply that arrived
        // before the close.
        turnFree_.wait(lock, [this] { return !busy_.load(); });
        // Already lost through our own close or a failed exchange, so onClosed is not called.
        if (lostError()) return;
        // Read only now: an exchange that met the failure has reported it already.
        int socketError = 0;
        socklen_t length = sizeof socketError;
        // A pending error such as a reset gives its own text; 0 means an orderly close and becomes
        // "EOF". If the query itself fails, the loss is treated as an orderly close.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) socketError = 0;
        (void)loseConnection({socketError != 0 ? std::string(std::strerror(socketError))
                                               : std::string(kClosedByServer)});
    }
    // Called after the lock is released: a call from it that starts an exchange needs turnMutex_
    // and would otherwise deadlock. Such an exchange returns the recorded loss at once.
    onClosed();
}

bool TunnelClient::isOpen() const {
    return !lostError().has_value();
}

// The first cause wins and everyone gets that one back. If a reply times out and a later send then
// breaks on the shut socket, the caller still hears of the time-out.
Error TunnelClient::loseConnection(Error error) {
    const std::lock_guard lock(lostMutex_);
    if (!lost_) {
        // Our own close needs no cause; the others are told before the shutdown hides who ended it.
        lost_ = error.message == kClosed
                    ? std::move(error)
                    : explainConnectionLoss(std::move(error), peerHasEnded(stream_.fd()),
                                            answered_.load());
        // Unblocks an exchange that waits in another thread; the socket itself is closed by the
        // destructor, when no exchange can be using it.
        ::shutdown(stream_.fd(), SHUT_RDWR);
    }
    return *lost_;
}

// Returns a copy made under the lock, so the caller may use it while another thread records a
// loss.
std::optional<Error> TunnelClient::lostError() const {
    const std::lock_guard lock(lostMutex_);
    return lost_;
}

Result<std::unique_ptr<TunnelClient>> connectTunnel(std::string_view address,
                                                    std::string_view keyHex,
                                                    const TunnelSettings& settings) {
    // Parsed before dialling, so a mistyped key is reported without opening a connection.
    auto key = parseTunnelKey(keyHex);
    if (!key) return std::unexpected(key.error());
    auto fd = connectTcp(address, settings.connectTimeout);
    if (!fd) return std::unexpected(fd.error());
    // From here the descriptor belongs to the SocketChannel that open() makes, so nothing is
    // closed here on failure.
    return TunnelClient::open(*fd, *key, settings);
}

}  // namespace ark
