#pragma once

#include "tunnel/base/bytes.h"
#include "tunnel/io/udp_socket.h"

#include <optional>

namespace vantor::tunnel {

// A non-blocking TCP connection, closed with its owner. Writes that do not fit in the kernel's
// buffer wait here and go out with flush() once the socket is writable again, so a message is
// never cut short. Addresses are the sockaddr_in pairs UdpAddress already carries.
class TcpStream {
public:
    TcpStream() = default;
    ~TcpStream();
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;

    // Starts a connection; it is made once the socket turns writable (see connectError()).
    // Nothing when no socket could be made or the kernel refused at once (no route).
    static std::optional<TcpStream> connectTo(const UdpAddress& peer);
    // Takes over an accepted connection's descriptor.
    static TcpStream adopt(int fd);

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();
    // After a connect, once writable: 0 when it is made, or why it failed (an errno value).
    int connectError() const;

    enum class ReadStatus { Data, NothingYet, Closed };
    // What is waiting (up to 64 KiB); Closed at the end of the stream or on an error.
    ReadStatus read(Bytes& out);
    // Queues the bytes and writes what the kernel takes now; false when the connection broke.
    bool write(ByteView bytes);
    // Writes what is queued; false when the connection broke.
    bool flush();
    bool hasPending() const { return !pending_.empty(); }
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    explicit TcpStream(int fd) : fd_(fd) {}
    int fd_ = -1;
    Bytes pending_;
};

// A listening TCP socket (non-blocking), closed with its owner.
class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(TcpListener&& other) noexcept;
    TcpListener& operator=(TcpListener&& other) noexcept;

    // Port 0: any free port (see localPort()). Nothing when the address cannot be bound.
    static std::optional<TcpListener> listenOn(const UdpAddress& local);
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();
    std::uint16_t localPort() const;
    // The next waiting connection and where it comes from; nothing when none waits.
    std::optional<TcpStream> accept(UdpAddress* from);

private:
    explicit TcpListener(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace vantor::tunnel
