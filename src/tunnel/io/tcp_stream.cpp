/*
 * Wraps non-blocking TCP sockets in move-only owners, where a descriptor of -1 means none.
 * Outgoing bytes all pass through pending_: write() appends and flush() sends from the front, so
 * their order holds even when the kernel takes only a part. A stream from connectTo() is not
 * connected yet: the caller waits until it is writable and then asks connectError(). Reads, sends
 * and accepts that a signal interrupts are retried here.
 */
#include "tunnel/io/tcp_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::tunnel {

namespace {

const sockaddr* asSockaddr(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Control messages are small and each one matters now: no Nagle delay.
void noDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

TcpStream::~TcpStream() {
    close();
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    // Otherwise the source's destructor would close the descriptor this object now owns.
    other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        // Releases the old descriptor before it is overwritten; the self check above keeps this
        // from closing the one to be kept.
        close();
        fd_ = other.fd_;
        pending_ = std::move(other.pending_);
        other.fd_ = -1;
    }
    return *this;
}

std::optional<TcpStream> TcpStream::connectTo(const UdpAddress& peer) {
    TcpStream stream(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!stream.isOpen())
        return std::nullopt;
    noDelay(stream.fd_);
    // EINPROGRESS is the usual result of a non-blocking connect. On any other error the local
    // stream closes its socket on return.
    if (::connect(stream.fd_, asSockaddr(peer.address), sizeof peer.address) != 0 &&
        errno != EINPROGRESS)
        return std::nullopt;
    return stream;
}

TcpStream TcpStream::adopt(int fd) {
    noDelay(fd);
    return TcpStream(fd);
}

void TcpStream::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    // Bytes still queued are dropped, not sent.
    pending_.clear();
}

int TcpStream::connectError() const {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it in the kernel, so a second call can return 0 after a
    // failure: keep the first answer.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

TcpStream::ReadStatus TcpStream::read(Bytes& out) {
    // recv needs the full space; afterwards `out` is cut to what came, or emptied.
    out.resize(65536);
    for (;;) {
        const ssize_t got = ::recv(fd_, out.data(), out.size(), 0);
        if (got > 0) {
            out.resize(static_cast<std::size_t>(got));
            return ReadStatus::Data;
        }
        out.clear();
        if (got == 0)
            return ReadStatus::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::NothingYet
                                                       : ReadStatus::Closed;
    }
}

bool TcpStream::write(ByteView bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return flush();
}

bool TcpStream::flush() {
    while (!pending_.empty()) {
        // MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t sent = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            // With 100 bytes queued and 60 taken, the other 40 move to the front and are tried
            // next.
            pending_.erase(pending_.begin(), pending_.begin() + sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The connection is fine but the kernel's buffer is full: true is returned with
        // hasPending() still true.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
    return true;
}

TcpListener::~TcpListener() {
    close();
}

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<TcpListener> TcpListener::listenOn(const UdpAddress& local) {
    TcpListener listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.isOpen())
        return std::nullopt;
    // A restarted gateway binds again at once, while old connections linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(listener.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener.fd_, asSockaddr(local.address), sizeof local.address) != 0 ||
        ::listen(listener.fd_, 16) != 0)
        return std::nullopt;
    return listener;
}

void TcpListener::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::uint16_t TcpListener::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::optional<TcpStream> TcpListener::accept(UdpAddress* from) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the
        // flags are given again.
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (from)
                from->address = peer;
            return TcpStream::adopt(fd);
        }
        // ECONNABORTED means this client left before it was accepted; another may be waiting
        // behind it.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        return std::nullopt;
    }
}

} // namespace vantor::tunnel
