#pragma once

#include "tunnel/io/datagram_batch.h"
#include "tunnel/io/engine_loop.h"
#include "tunnel/io/tcp_stream.h"
#include "tunnel/pptp/gre_socket.h"
#include "tunnel/pptp/pptp_call.h"

#include <memory>
#include <string>

namespace vantor::tunnel {

// The caller's side of a PPTP call on an engine loop: the TCP connection to the server's
// control port and a raw GRE socket, feeding one PptpCall. Of the GRE packets the socket sees,
// only those from the server that carry our call id reach the call. After each input the owner
// is told (afterInput) so that the PPP session on top can look at the new state; timers go
// through the call's own deadline, which the owner's timer includes. Loop thread only.
class PptpCallerLink : private DatagramWriter {
public:
    PptpCallerLink(EngineLoop& loop, PptpCallConfig config, const UdpAddress& server);
    ~PptpCallerLink();
    PptpCallerLink(const PptpCallerLink&) = delete;
    PptpCallerLink& operator=(const PptpCallerLink&) = delete;

    // Takes the raw GRE socket (connected to the server) and starts the TCP connection. Why the
    // link cannot run, or empty; a connection that fails later ends the call with its error (800).
    std::string open(UniqueFd greSocket);
    PptpCall& call() { return call_; }
    // Where the owner reads IPv4 packets to send: the GRE packets framed there in place leave
    // together when it flushes the batch.
    DatagramBatch& datagramsOut() { return greOut_; }
    std::function<void(TimePoint now)> afterInput;

private:
    void sendPacket(PacketBuffer& packet) override { greOut_.queue(packet, &serverSocketAddress_); }
    void connected();
    void onControlReadable();
    void onGreReadable();
    void sendControl(const Bytes& bytes);
    void notify(TimePoint now);
    void dropConnection();

    EngineLoop& loop_;
    UdpAddress server_;
    Ipv4 serverAddress_ = 0;
    TcpStream stream_;
    GreSocket gre_;
    sockaddr_in serverSocketAddress_{};
    DatagramBatch greOut_;
    DatagramReceiver greIn_;
    PptpCall call_;
    Bytes readBuffer_;
    bool connected_ = false;
};

} // namespace vantor::tunnel
