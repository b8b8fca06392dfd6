/*
 * Carries reads and replacements of the resolver file and its saved copy between a caller and the
 * process that performs them, with one message each way per connection. The asking functions
 * connect, send a request and wait for the answer, while serve() checks the caller's uid,
 * receives, and acts through readHere() or replaceHere(). encode() and parse() hold the two halves
 * of the shared text form, and the answer to a read passes through the same pair, so a change to
 * the form must be made in both. Reasons for failure travel as text, an empty one meaning success.
 */
#include "netd/resolv_conf_helper.h"

#include "tunnel/base/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace vantor::netd {

namespace {

using Original = ResolvConfFile::Original;
using Target = ResolvConfFile::Target;

// Long enough for a whole file and two fsyncs on a slow disk; short enough that the broker's
// request that waits for it still ends well within the client's time-out.
constexpr int TimeoutSeconds = 3;

// The limit holds for each blocking call, not for the exchange as a whole: a peer that is slow at
// both ends can cost one wait in receive() and another in sendAll().
void setTimeouts(int fd) {
    timeval limit{};
    limit.tv_sec = TimeoutSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// One whole message, or why not.
std::string receive(int fd, std::string& message) {
    // The extra byte keeps the buffer larger than the longest message allowed. MSG_TRUNC makes
    // recv() return the real length of a message even when it did not fit, so an oversized one is
    // noticed instead of being cut short unseen.
    std::vector<char> buffer(ResolvConfHelper::MaxRequest + 1);
    ssize_t got;
    do
        got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno == EAGAIN ? "no answer in time" : std::strerror(errno);
    // This has to come before the assign below: with MSG_TRUNC `got` can exceed the buffer, and
    // copying that many bytes would read past its end. A peer that closed without sending gives 0
    // and so an empty message, which parse() refuses for lack of a header line.
    if (static_cast<std::size_t>(got) > ResolvConfHelper::MaxRequest)
        return "a message longer than allowed";
    message.assign(buffer.data(), static_cast<std::size_t>(got));
    return {};
}

// A sequential-packet socket takes a message whole or not at all, so there is no loop for a
// remainder. MSG_NOSIGNAL turns a peer that has gone into an error return; otherwise SIGPIPE would
// end the process.
bool sendAll(int fd, const std::string& message) {
    ssize_t sent;
    do
        sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

} // namespace

ResolvConfHelper::ResolvConfHelper(std::string path, uid_t allowed)
    : path_(std::move(path)), allowed_(allowed) {}

std::string ResolvConfHelper::encode(Target target, const Original& with) {
    char mode[8];
    // The mask leaves at most four octal digits, the exact width parse() insists on; 0644 becomes
    // "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(with.mode & 07777));
    const char* kind = with.kind == Original::Kind::File   ? "file"
                       : with.kind == Original::Kind::Link ? "link"
                                                           : "absent";
    // A file of mode 0644 for the resolver path starts "file file 0644\n": first the place, then
    // the kind. Content is dropped for Absent because parse() rejects a removal that carries text.
    return std::string(target == Target::Saved ? "saved " : "file ") + kind + ' ' + mode + '\n' +
           (with.kind == Original::Kind::Absent ? std::string() : with.content);
}

std::string ResolvConfHelper::parse(const std::string& request, Target& target, Original& with) {
    const auto end = request.find('\n');
    // Only the first newline ends the header; later ones belong to the content. The longest valid
    // header, "saved absent 0644", has 17 characters, so 32 leaves room while keeping the text
    // quoted in error messages short.
    if (end == std::string::npos || end > 32)
        return "no header line";
    const std::string header = request.substr(0, end);
    with = Original{};
    with.content = request.substr(end + 1);
    const auto first = header.find(' ');
    // For "file file 0644" the spaces are at 4 and 9, which gives "file", "file" and "0644". A
    // third space would stay in the mode part and fail its length check.
    const auto second = first == std::string::npos ? first : header.find(' ', first + 1);
    if (second == std::string::npos)
        return "not a request: " + header;
    const std::string where = header.substr(0, first);
    const std::string kind = header.substr(first + 1, second - first - 1);
    const std::string mode = header.substr(second + 1);
    if (where == "file")
        target = Target::File;
    else if (where == "saved")
        target = Target::Saved;
    else
        return "no such place: " + where;
    // Checking for exactly four octal digits first means std::stoul below cannot throw. The mask
    // then turns a request for 0755 into 0644.
    if (mode.size() != 4 || mode.find_first_not_of("01234567") != std::string::npos)
        return "not a mode: " + mode;
    // Readable text, never a program: no execute, set-id or sticky bit.
    with.mode = static_cast<mode_t>(std::stoul(mode, nullptr, 8)) & 0666;
    if (kind == "absent") {
        with.kind = Original::Kind::Absent;
        if (!with.content.empty())
            return "text for a file to remove";
    } else if (kind == "file") {
        with.kind = Original::Kind::File;
        // The copy may be larger than the file because it holds the original in encoded form. The
        // 64 bytes taken off are the header allowance in MaxRequest, leaving 196608 for the text
        // against 65536 for the resolver file.
        const std::size_t limit =
            target == Target::Saved ? MaxRequest - 64 : ResolvConfFile::MaxSize;
        if (with.content.size() > limit)
            return "a file larger than " + std::to_string(limit) + " bytes";
    } else if (kind == "link") {
        with.kind = Original::Kind::Link;
        if (target == Target::Saved)
            return "the copy is never a link";
        // A link target is handed to the system as a C string, so an embedded zero byte would
        // silently shorten it. The length bound leaves room for the terminator within 4096 bytes.
        if (with.content.empty() || with.content.size() >= 4096 ||
            with.content.find('\0') != std::string::npos)
            return "not a link target";
    } else {
        return "no such kind: " + kind;
    }
    return {};
}

std::string ResolvConfHelper::serve(int connection) {
    setTimeouts(connection);
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the caller cannot state a uid of its own choosing.
    // The check precedes receive(), and a refused caller gets no answer, only a closed connection.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != allowed_ && peer.uid != 0))
        return "refused a caller of uid " + std::to_string(peer.uid);
    std::string request;
    std::string error = receive(connection, request);
    Target target = Target::File;
    Original with;
    // Reads are matched as whole strings before parse(), which would reject them: "read file" has
    // one space where a header needs two.
    if (error.empty() && (request == "read file\n" || request == "read saved\n")) {
        target = request == "read saved\n" ? Target::Saved : Target::File;
        const std::string path = ResolvConfFile::targetPath(path_, target);
        Original now;
        error = ResolvConfFile::readHere(path, now,
                                         target == Target::Saved ? ResolvConfFile::MaxSavedSize
                                                                 : ResolvConfFile::MaxSize);
        // The same form as a request, without its place.
        const std::string answer = encode(target, now);
        // Cutting through the first space turns "file file 0644\n..." into "file 0644\n...", the
        // place being known to the caller already. A failed read sends its reason and ignores
        // `now`.
        sendAll(connection,
                error.empty() ? "ok " + answer.substr(answer.find(' ') + 1) : "error: " + error);
        return error.empty() ? path + " read" : path + ": " + error;
    }
    if (error.empty())
        error = parse(request, target, with);
    // When receiving or parsing failed early, `target` may still be File, so the log line then
    // names the resolver file whatever the caller meant.
    const std::string path = ResolvConfFile::targetPath(path_, target);
    if (error.empty())
        error = ResolvConfFile::replaceHere(path, with);
    sendAll(connection, error.empty() ? "ok" : "error: " + error);
    return error.empty() ? path + " replaced" : path + ": " + error;
}

namespace {

// A connection to the helper at `socketPath`, with the time-outs of every exchange and room for a
// request of `sendBuffer` bytes in one datagram (0: the system's); why not, or empty.
std::string connectToHelper(const std::string& socketPath, tunnel::UniqueFd& fd,
                            std::size_t sendBuffer = 0) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Refusing a path that fills sun_path keeps at least one zero byte after it from the zeroed
    // structure.
    if (socketPath.size() >= sizeof address.sun_path)
        return "the helper's socket path is too long";
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    fd = tunnel::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return std::string("no socket for the resolver-file helper: ") + std::strerror(errno);
    // Set before connect() because the send time-out also bounds the wait there when the helper's
    // queue of pending connections is full.
    setTimeouts(fd.get());
    // A message must fit the send buffer whole or send() fails, so a replacement asks for
    // MaxRequest plus 4096 bytes for overhead. A read request is a few bytes and keeps the
    // default.
    if (sendBuffer != 0) {
        const int size = static_cast<int>(sendBuffer);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "the resolver-file helper at " + socketPath +
               " cannot be reached: " + std::strerror(errno);
    return {};
}

} // namespace

std::string askResolvConfHelper(const std::string& socketPath, Target target,
                                const Original& with) {
    tunnel::UniqueFd fd;
    if (std::string error = connectToHelper(socketPath, fd, ResolvConfHelper::MaxRequest + 4096);
        !error.empty())
        return error;
    if (!sendAll(fd.get(), ResolvConfHelper::encode(target, with)))
        return std::string("the resolver-file helper took no request: ") + std::strerror(errno);
    std::string answer;
    if (std::string error = receive(fd.get(), answer); !error.empty())
        return "the resolver-file helper did not answer: " + error;
    if (answer == "ok")
        return {};
    // The helper's own reason is passed on without the seven characters of "error: ". Anything
    // else, an empty answer from a closed connection included, counts as a failure.
    return answer.rfind("error: ", 0) == 0 ? answer.substr(7)
                                           : "the resolver-file helper answered nonsense";
}

std::string askResolvConfHelperToRead(const std::string& socketPath, Target target, Original& now) {
    tunnel::UniqueFd fd;
    if (std::string error = connectToHelper(socketPath, fd); !error.empty())
        return error;
    if (!sendAll(fd.get(), target == Target::Saved ? "read saved\n" : "read file\n"))
        return std::string("the resolver-file helper took no request: ") + std::strerror(errno);
    std::string answer;
    if (std::string error = receive(fd.get(), answer); !error.empty())
        return "the resolver-file helper did not answer: " + error;
    if (answer.rfind("error: ", 0) == 0)
        return answer.substr(7);
    // Read back as a request of the same form; a copy is never a link, a file only as big as it
    // may be.
    Target read = target;
    // Putting the place back makes "ok file 0644\n..." into "file file 0644\n...", which parse()
    // accepts under the limits of a request. Its mode mask applies too, so a file of mode 0755 is
    // reported as 0644. `now` may be partly filled when this fails, so callers must look at the
    // result first.
    if (answer.rfind("ok ", 0) != 0 ||
        !ResolvConfHelper::parse((target == Target::Saved ? "saved " : "file ") + answer.substr(3),
                                 read, now)
             .empty())
        return "the resolver-file helper answered nonsense";
    return {};
}

} // namespace vantor::netd
