/*
 * Serves one tunnel connection from its accepted socket to its end: the socket becomes a channel,
 * the channel a framed stream, and a session object then reads requests in a loop, picks the
 * handler by command name and lets it answer. A login stores a user name and the credential it
 * proved; file lists and administrator commands compare that credential with the catalogue again
 * before they act, so a changed account takes effect at the next command. The read limit follows
 * the identity: small until a login, larger after it, small again after a logout. Handlers that
 * write an audit row do so before they reply.
 */
#include "server/tunnel_session.h"

#include <unistd.h>

#include "core/catalogue/account_name.h"
#include "core/catalogue/grant_limit.h"
#include "core/container/container.h"
#include "core/files/file_deletion.h"
#include "core/format.h"
#include "protocol/frame.h"
#include "protocol/replies.h"
#include "protocol/requests.h"
#include "server/peer_address.h"
#include "server/tunnel_channels.h"

namespace ark {

namespace {
constexpr std::string_view kAdminRole = "admin";
constexpr std::string_view kAnonymous = "anonymous";

std::string fileDetails(std::int64_t id) {
    return "file " + std::to_string(id);
}

// The audit details of a receive failure that ends the session for what the peer sent; none
// when the connection itself failed.
std::optional<std::string> endingDetails(const Error& error, const std::string& peer) {
    // The match is by message text, so whoever reports a replay must fail with exactly
    // kFrameReplayed, as freshNonce() does.
    if (error.message == kFrameReflected) return "reflected frame from " + peer;
    if (error.message == kFrameReplayed) return "replayed frame from " + peer;
    if (isBadFrame(error)) return "bad frame from " + peer;
    return std::nullopt;
}

// For the user bob, role viewer and level 3 this gives the command's name followed by " bob, role
// viewer, level 3".
std::string accessDetails(std::string_view command, std::string_view username,
                          std::string_view role, std::int64_t level) {
    return std::string(command) + " " + std::string(username) + ", role " + std::string(role) +
           ", level " + std::to_string(level);
}
}  // namespace

// The table checks no rights: each handler does that for itself, so a new row needs a handler that
// calls currentRights() or administrator() first, unless it is meant for peers without a login.
const TunnelSession::Command TunnelSession::kCommands[] = {
    {cmd::kLogin, &TunnelSession::login},
    {cmd::kListFiles, &TunnelSession::listFiles},
    {cmd::kListUsers, &TunnelSession::listUsers},
    {cmd::kGetFile, &TunnelSession::getFile},
    {cmd::kUploadFile, &TunnelSession::uploadFile},
    {cmd::kDeleteFile, &TunnelSession::deleteFile},
    {cmd::kAddUser, &TunnelSession::addUser},
    {cmd::kUpdateUser, &TunnelSession::updateUser},
    {cmd::kResetPassword, &TunnelSession::resetPassword},
    {cmd::kDeleteUser, &TunnelSession::deleteUser},
};

void handleTunnelConn(SessionSlot slot, std::shared_ptr<TunnelChannels> channels, DBManager& db,
                      VaultKeys::Snapshot keys, std::shared_ptr<const SecretBytes> sessionKey,
                      DiskReserve reserve) {
    const int fd = slot.fd();
    auto channel = channels->open(fd);
    // No stream owns the descriptor yet, so it is closed by hand here.
    if (!channel) {
        slot.leave();  // before the socket is closed
        ::close(fd);
        return;
    }
    auto stream = FrameStream::create(std::move(channel), *sessionKey, kPreLoginFrameLimit,
                                      TunnelEnd::Server);
    if (!stream) return;
    TunnelSession session(std::move(*stream), db, std::move(keys), peerAddress(fd),
                          std::move(reserve));
    session.run();
    // The destructor of slot would come too late: session is a local and slot a parameter, so
    // session, and the stream in it, is destroyed first.
    slot.leave();  // before the session closes the socket
}

TunnelSession::TunnelSession(FrameStream stream, DBManager& db, VaultKeys::Snapshot keys,
                             std::string peer, DiskReserve reserve)
    : stream_(std::move(stream)),
      db_(db),
      keys_(std::move(keys)),
      peer_(std::move(peer)),
      reserve_(std::move(reserve)) {}

// A handler ends the session by clearing open_, which is looked at again before the next read. A
// request whose name matches no row gets no reply, and the loop goes on to the next frame.
void TunnelSession::run() {
    while (open_) {
        auto frame = receiveFresh();
        if (!frame) return;  // end of stream, read error, length out of range, bad tag or replay
        const Request request = decodeRequest(*frame);
        for (const Command& command : kCommands) {
            if (command.name == request.Cmd) {
                (this->*command.handler)(request.Payload);
                break;
            }
        }
    }
}

bool TunnelSession::Rights::admin() const {
    return loggedIn && role == kAdminRole;
}

Result<SecretText> TunnelSession::receiveFresh() {
    SecretText frame;
    if (auto fresh = receiveFreshInto(frame); !fresh) return std::unexpected(fresh.error());
    return frame;
}

// The nonce is looked at only after a successful receive, since lastNonce() is then the one of
// this frame. Both kinds of failure pass through auditEnding(), so callers need not record them
// again.
Status TunnelSession::receiveFreshInto(SecretText& frame) {
    Status received = stream_.receiveInto(frame);
    if (received) received = freshNonce();
    if (!received) auditEnding(received.error());
    return received;
}

Result<FrameStream::Received> TunnelSession::receiveFreshInStreamInto(SecretText& frame,
                                                                      SecretBytes& chunk) {
    auto received = stream_.receiveInStreamInto(frame, chunk);
    // A binary chunk has no nonce: TLS binds its records to this connection.
    if (received && *received == FrameStream::Received::Message) {
        if (auto fresh = freshNonce(); !fresh) received = std::unexpected(fresh.error());
    }
    if (!received) auditEnding(received.error());
    return received;
}

// The nonces looked up here are those login() has inserted; an ordinary command's nonce is not
// added to that memory.
Status TunnelSession::freshNonce() const {
    if (loginNonces().contains(stream_.lastNonce())) return fail(std::string(kFrameReplayed));
    return {};
}

void TunnelSession::auditEnding(const Error& error) {
    if (auto details = endingDetails(error, peer_)) audit("SESSION_ENDED", *details);
}

// The two empty-handed results differ: Rights{} means nobody is logged in (or no longer is), while
// no value means the catalogue could not be read and the login is kept. As this call may log the
// session out, an audit row written after it can name "anonymous" where the user stood before.
std::optional<TunnelSession::Rights> TunnelSession::currentRights() {
    if (!loggedIn_) return Rights{};
    auto account = db_.FindAccount(username_);
    if (!account) return std::nullopt;
    // The credential kept from the login stands for the password proved then: once the account
    // holds another one, the comparison fails even though the name still exists.
    if (!account->has_value() || (*account)->credential != credential_) {
        logOut();
        return Rights{};
    }
    return Rights{true, std::move((*account)->user.Role), (*account)->user.AccessLevel};
}

void TunnelSession::logOut() {
    username_.clear();
    credential_.clear();
    loggedIn_ = false;
    stream_.setReadLimit(kPreLoginFrameLimit);
}

void TunnelSession::reply(std::string_view message) {
    (void)stream_.send(message);
}

// An unreadable catalogue, a missing login and a role other than admin all end in the same
// refusal, so the peer cannot tell them apart.
std::optional<TunnelSession::Rights> TunnelSession::administrator(std::string_view command) {
    if (auto rights = currentRights(); rights && rights->admin()) return rights;
    audit("ACCESS_DENIED", command);
    reply(statusMessage(status::kError));
    return std::nullopt;
}

// The actor is taken at the moment of the call, so its place before or after a change of username_
// and loggedIn_ decides whom the row names.
void TunnelSession::audit(std::string_view action, std::string_view details) {
    db_.LogAction(action, details, loggedIn_ ? std::string_view(username_) : kAnonymous);
}

void TunnelSession::auditAdmin(std::string details, bool done) {
    audit("TUNNEL_ADMIN", done ? details : details + " (failed)");
}

// The range is checked first, so grantRefusal() sees only valid levels. With valid levels 2 and 3,
// an administrator at 2 who asks for 3 is refused by the second check, and the row carries that
// refusal's own suffix.
bool TunnelSession::refusedLevel(const Rights& admin, std::int64_t level,
                                 const std::string& details) {
    if (!isAccessLevel(level)) return refuseAdmin(details, kLevelOutOfRange);
    if (const auto refusal = grantRefusal(admin.level, level)) {
        return refuseAdmin(details + refusal->auditSuffix, refusal->message);
    }
    return false;
}

bool TunnelSession::refusedReset(const Rights& admin, std::string_view username,
                                 const std::string& details) {
    // The result has two layers: an empty outer one means the lookup failed, an empty inner one
    // that nothing stands against the reset.
    const auto refusal = passwordResetRefusal(db_, admin.level, username);
    if (!refusal) {
        auditAdmin(details, false);
        reply(statusMessage(status::kOk));  // as for any reset that fails
        return true;
    }
    if (*refusal) return refuseAdmin(details + (*refusal)->auditSuffix, (*refusal)->message);
    return false;
}

bool TunnelSession::refuseAdmin(std::string details, std::string_view error) {
    auditAdmin(std::move(details), false);
    reply(bareErrorMessage(error));
    return true;
}

Result<std::filesystem::path> TunnelSession::containerPath(std::string_view storedName) const {
    auto name = lastPathElement(storedName);
    // A bare name equals its own last element. For "sub/x" the last element is "x", which differs
    // from the whole, so the entry is refused rather than shortened to another file's name.
    if (!name || *name != storedName) {
        return fail("catalogue entry names no container: " + std::string(storedName));
    }
    return db_.StorageDir() / *name;
}

void TunnelSession::login(const Json& payload) {
    const LoginPayload request = decodeLoginPayload(payload);
    auto unlocked = db_.Authenticate(request.Username, request.Password);
    if (!unlocked) {
        // Written to the catalogue directly because audit() would name the session's present user,
        // not the name that was tried.
        db_.LogAction("TUNNEL_LOGIN_FAIL", "from " + peer_, auditedName(request.Username));
        reply(errorMessage(kInvalidLogin));  // the identity stays as it was
        return;
    }
    // Inserting and testing are one step: two connections carrying the same login frame may both
    // pass freshNonce(), but the later insert fails here. It comes after the password check, so
    // failed logins leave no nonce behind, and before the identity is set, so a replay changes
    // nothing and gets no reply.
    if (!loginNonces().insert(stream_.lastNonce())) {
        open_ = false;  // the same frame logged a session in elsewhere a moment ago: a replay
        audit("SESSION_ENDED", "replayed frame from " + peer_);
        return;
    }
    // The keys that came with the login are dropped (and wiped); the server's own serve.
    // Role and level are not kept: every command reads them afresh.
    username_ = std::move(unlocked->user.Username);
    // currentRights() compares this with the catalogue at later commands; it must come from the
    // same lookup as the user name.
    credential_ = std::move(unlocked->credential);
    loggedIn_ = true;
    stream_.setReadLimit(kServerFrameLimit);
    audit("TUNNEL_LOGIN", "from " + peer_);
    // Role is still intact here, as only the name and the credential were moved out of unlocked.
    reply(loginReply(unlocked->user.Role));
}

// Without a login, or when the catalogue cannot be read, the client gets an empty list rather than
// an error.
void TunnelSession::listFiles(const Json&) {
    const auto rights = currentRights();
    if (!rights || !rights->loggedIn) {
        reply(fileListReply({}));
        return;
    }
    auto files = db_.GetFiles(rights->level, keys());
    reply(fileListReply(files ? *files : std::vector<FileRecord>{}));
}

void TunnelSession::listUsers(const Json&) {
    if (!administrator(cmd::kListUsers)) return;
    auto users = db_.GetUsers();
    // A failed read looks like an empty list to the client; the audit row is what tells the two
    // apart.
    auditAdmin(std::string(cmd::kListUsers), users.has_value());
    reply(userListReply(users ? *users : std::vector<User>{}));
}

void TunnelSession::deleteFile(const Json& payload) {
    if (!administrator(cmd::kDeleteFile)) return;
    const std::int64_t id = decodeFileIdPayload(payload).ID;
    // The shred goes on in the background: a large file must not keep the client waiting.
    const Status deleted = DeleteStoredFile(db_, id);
    // An ID that matched nothing counts as success, so it too is recorded as TUNNEL_DELETE.
    audit(deleted ? "TUNNEL_DELETE" : "TUNNEL_DELETE_FAIL", fileDetails(id));
    // "ok" also when nothing had that ID.
    reply(deleted ? statusMessage(status::kOk) : errorMessage(deleted.error().message));
}

// The level comes from the same catalogue read that proved the administrator's role, so the grant
// is measured against the level held now.
void TunnelSession::addUser(const Json& payload) {
    const auto admin = administrator(cmd::kAddUser);
    if (!admin) return;
    const AddUserPayload user = decodeAddUserPayload(payload);
    std::string details = accessDetails(cmd::kAddUser, user.Username, user.Role, user.Level);
    if (refusedLevel(*admin, user.Level, details)) return;
    auto added =
        db_.AddUser(user.Username, user.Password, user.Role, user.Level, keys(), username_);
    // The details were passed to refusedLevel() by reference and are moved only at this last use.
    auditAdmin(std::move(details), added.has_value());
    reply(added ? statusMessage(status::kOk) : bareErrorMessage(added.error().message));
}

void TunnelSession::updateUser(const Json& payload) {
    const auto admin = administrator(cmd::kUpdateUser);
    if (!admin) return;
    const UpdateUserPayload user = decodeUpdateUserPayload(payload);
    std::string details = accessDetails(cmd::kUpdateUser, user.Username, user.Role, user.Level);
    if (refusedLevel(*admin, user.Level, details)) return;
    const Status updated =
        db_.UpdateUserAccess(user.Username, user.Role, user.Level, keys(), username_);
    auditAdmin(std::move(details), updated.has_value());
    // The reply is "ok" even when the update failed; the outcome stands in the audit row. Only a
    // refused level is answered with an error.
    reply(statusMessage(status::kOk));
}

void TunnelSession::resetPassword(const Json& payload) {
    const auto admin = administrator(cmd::kResetPassword);
    if (!admin) return;
    const ResetPasswordPayload reset = decodeResetPasswordPayload(payload);
    // The details name the account and leave the new password out, since they go into the audit
    // log.
    std::string details = std::string(cmd::kResetPassword) + " " + reset.Username;
    if (refusedReset(*admin, reset.Username, details)) return;
    const Status done = db_.ResetUserPassword(reset.Username, reset.NewPassword, keys(), username_);
    auditAdmin(std::move(details), done.has_value());
    reply(statusMessage(status::kOk));
}

// The administrator's own account is not treated apart here: if it is the one deleted, username_
// stays set for this row, and the next currentRights() logs the session out.
void TunnelSession::deleteUser(const Json& payload) {
    if (!administrator(cmd::kDeleteUser)) return;
    const std::string username = decodeDeleteUserPayload(payload).Username;
    const Status deleted = db_.DeleteUser(username, keys(), username_);
    auditAdmin(std::string(cmd::kDeleteUser) + " " + username, deleted.has_value());
    reply(statusMessage(status::kOk));
}

}  // namespace ark
