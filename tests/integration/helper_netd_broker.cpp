// A client of the network broker acting as another user: drops to the uid and groups it is
// given, then runs its commands one by one and prints one line each:
//   ok INDEX TEXT | error STATUS TEXT | problem CODE | holding
// Commands: hello, tun PATTERN, configure INDEX LOCAL PEER MTU, routes INDEX SERVER,
// unroutes INDEX, bypass DEST GATEWAY INDEX, unbypass DEST GATEWAY INDEX, dns INDEX SERVERS
// (comma-separated), gre SERVER [CALLID] (for that call; without one, for the whole server as an
// old client asks), grebind SERVER CALLID PEERCALLID, claim SERVER, close INDEX (closes that TUN's
// descriptor, as a client that hung up does), guard FLAGS SERVER [HOSTS] (comma-separated),
// unguard, waitfile PATH (until PATH exists, then prints "waited"), persist INDEX (makes that TUN
// persistent, as any holder of its descriptor may; prints "persisted" or "not persisted ERRNO"),
// sendfd PATH (a hello on a connection of its own with a descriptor of PATH attached; prints the
// reply, or "error descriptor not sent: WHY"), path ADDRESS (the link the kernel sends packets
// to ADDRESS through: "via NAME", or "no path"), hold (until killed). INDEX "last" is the last TUN
// opened; "@NAME" is the index of the interface NAME. A request after "second" goes on a second
// connection of the same client, as from another caller.
// A request command can be preceded by "repeat COUNT" (sent COUNT times, one after the other;
// prints the first refusal, or the last answer) or by "background" (sent from a thread of its
// own: prints "sent" at once, and the answer whenever it comes).
// On the last GRE socket opened, each printing "refused REASON" when the kernel says no:
// gresend SOURCE DEST PROTOCOL [CALLID] (one packet with a header of its own, IP_HDRINCL, GRE
// keyed with CALLID, 1 unless told; "sent"),
// unconnect (connect(AF_UNSPEC); "unconnected"), reconnect ADDRESS (connects it there instead;
// "reconnected"), greread MS (waits that long for a packet;
// "received FROM", or "refused nothing arrived"), grefilter detach|replace|unlock|mark (takes its
// filter away, puts an open one in its place, unlocks it or changes its mark; "changed").

#include "netd/fd_passing.h"
#include "netd/netd_client.h"
#include "tunnel/io/route_changes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/if_tun.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantor;

namespace {

netd::Ipv4 address(const std::string& text) {
    in_addr parsed{};
    ::inet_pton(AF_INET, text.c_str(), &parsed);
    return ntohl(parsed.s_addr);
}

void print(const netd::Reply& reply) {
    if (reply.status == netd::Status::Ok)
        std::printf("ok %d %s\n", reply.interfaceIndex, reply.text.c_str());
    else
        std::printf("error %d %s\n", static_cast<int>(reply.status), reply.text.c_str());
    std::fflush(stdout);
}

// A hello with a descriptor of `path` attached, on a connection of its own. Both descriptors stay
// open: the file's FLUSH comes only when this process ends.
void sendDescriptor(const std::string& socketPath, const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (file < 0 || connection < 0 ||
        ::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::printf("problem %s\n", std::strerror(errno));
        std::fflush(stdout);
        return;
    }
    netd::Request hello;
    hello.operation = netd::Operation::Hello;
    hello.id = 1;
    if (!netd::sendMessage(connection, netd::encodeRequest(hello), file)) {
        std::printf("error descriptor not sent: %s\n", std::strerror(errno));
        std::fflush(stdout);
        return;
    }
    tunnel::Bytes input;
    std::vector<tunnel::UniqueFd> fds;
    while (netd::frameLength(input).value_or(1) == 0 &&
           netd::waitReadable(connection, std::chrono::seconds(30)) &&
           netd::receiveAvailable(connection, input, fds, 4 + netd::MaxMessageSize)) {
    }
    const auto length = netd::frameLength(input).value_or(0);
    const auto reply =
        length ? netd::decodeReply(tunnel::ByteView(input).subspan(4, length - 4)) : std::nullopt;
    if (reply)
        print(*reply);
    else
        std::printf("problem no reply\n");
    std::fflush(stdout);
}

void said(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

void refused() {
    std::printf("refused %s\n", std::strerror(errno));
    std::fflush(stdout);
}

// One packet with an IPv4 header written here (the kernel fills in a zero source, the length,
// the identification and the checksum), carrying a marker the test's recorder looks for.
void sendOwnHeader(int fd, netd::Ipv4 source, netd::Ipv4 destination, int protocol,
                   std::uint16_t callId) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0)
        return refused();
    unsigned char packet[20 + 20] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64};
    packet[9] = static_cast<unsigned char>(protocol);
    for (int i = 0; i < 4; ++i) {
        packet[12 + i] = static_cast<unsigned char>(source >> (24 - 8 * i));
        packet[16 + i] = static_cast<unsigned char>(destination >> (24 - 8 * i));
    }
    std::memcpy(packet + 20, "\x30\x01\x88\x0b\x00\x08\x00\x01vantor-probe", 20);
    packet[26] = static_cast<unsigned char>(callId >> 8);
    packet[27] = static_cast<unsigned char>(callId);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0)
        return refused();
    said("sent");
}

void readOne(int fd, int milliseconds) {
    pollfd ready{fd, POLLIN, 0};
    unsigned char packet[2048];
    if (::poll(&ready, 1, milliseconds) == 1) {
        const ssize_t got = ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);
        if (got >= 20) {
            std::printf("received %u.%u.%u.%u\n", packet[12], packet[13], packet[14], packet[15]);
            std::fflush(stdout);
            return;
        }
    }
    said("refused nothing arrived");
}

void changeFilter(int fd, const std::string& how) {
    int result = -1;
    if (how == "detach") {
        const int unused = 0;
        result = ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
    } else if (how == "replace") {
        sock_filter everything[] = {BPF_STMT(BPF_RET | BPF_K, 0xffffffffu)};
        const sock_fprog program{1, everything};
        result = ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    } else if (how == "unlock") {
        const int off = 0;
        result = ::setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &off, sizeof off);
    } else if (how == "mark") {
        const int mark = 0;
        result = ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    }
    if (result != 0)
        return refused();
    said("changed");
}

} // namespace

int main(int argc, char** argv) {
    std::string socket;
    std::vector<std::string> commands;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--socket" && i + 1 < argc)
            socket = argv[++i];
        else if (argument == "--uid" && i + 1 < argc)
            uid = static_cast<uid_t>(std::atoi(argv[++i]));
        else if (argument == "--gid" && i + 1 < argc)
            gid = static_cast<gid_t>(std::atoi(argv[++i]));
        else if (argument == "--group" && i + 1 < argc)
            groups.push_back(static_cast<gid_t>(std::atoi(argv[++i])));
        else
            commands.push_back(argument);
    }
    if (uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 ||
                     ::setuid(uid) != 0)) {
        std::perror("dropping privileges");
        return 2;
    }
    netd::NetdClient client(socket);
    netd::NetdClient second(socket);
    netd::BrokerPrivileges privileges(client);
    int last = 0;
    int gre = -1;                      // the last GRE socket opened
    std::map<int, int> tunDescriptors; // by interface index
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::istringstream words(commands[i]);
        std::string verb;
        words >> verb;
        netd::NetdClient& target = verb == "second" ? second : client;
        if (verb == "second")
            words >> verb;
        std::vector<std::string> args;
        for (std::string word; words >> word;) {
            if (word == "last")
                word = std::to_string(last);
            else if (word.size() > 1 && word[0] == '@')
                word = std::to_string(::if_nametoindex(word.c_str() + 1));
            args.push_back(word);
        }
        long times = 1;
        bool background = false;
        if (verb == "repeat" && !args.empty()) {
            times = std::stol(args[0]);
            args.erase(args.begin());
        } else if (verb == "background") {
            background = true;
        }
        if ((verb == "repeat" || verb == "background") && !args.empty()) {
            verb = args[0];
            args.erase(args.begin());
        }
        auto arg = [&](std::size_t n) { return n < args.size() ? args[n] : std::string("0"); };
        netd::Request request;
        if (verb == "hello") {
            const int problem = client.problem();
            if (problem != 0) {
                std::printf("problem %d\n", problem);
                std::fflush(stdout);
                continue;
            }
            request.operation = netd::Operation::Hello;
        } else if (verb == "close") {
            const auto held = tunDescriptors.find(std::stoi(arg(0)));
            if (held != tunDescriptors.end()) {
                ::close(held->second);
                tunDescriptors.erase(held);
            }
            std::printf("closed\n");
            std::fflush(stdout);
            continue;
        } else if (verb == "sendfd") {
            sendDescriptor(socket, arg(0));
            continue;
        } else if (verb == "persist") {
            const auto held = tunDescriptors.find(std::stoi(arg(0)));
            if (held != tunDescriptors.end() && ::ioctl(held->second, TUNSETPERSIST, 1) == 0)
                std::printf("persisted\n");
            else
                std::printf("not persisted %d\n", errno);
            std::fflush(stdout);
            continue;
        } else if (verb == "path") {
            // Where the kernel sends packets to that address now, as any program's would go.
            const std::optional<tunnel::PathToHost> path = tunnel::pathTo(address(arg(0)));
            char name[IF_NAMESIZE] = {};
            if (path && ::if_indextoname(static_cast<unsigned>(path->interfaceIndex), name))
                std::printf("via %s\n", name);
            else
                std::printf("no path\n");
            std::fflush(stdout);
            continue;
        } else if (verb == "hold") {
            std::printf("holding\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        } else if (verb == "tun") {
            request.operation = netd::Operation::OpenTun;
            request.name = arg(0);
        } else if (verb == "configure") {
            request.operation = netd::Operation::ConfigureTun;
            request.interfaceIndex = std::stoi(arg(0));
            request.address = address(arg(1));
            request.peer = address(arg(2));
            request.mtu = static_cast<std::uint16_t>(std::stoi(arg(3)));
        } else if (verb == "routes" || verb == "unroutes") {
            request.operation = verb == "routes" ? netd::Operation::AddTunnelRoutes
                                                 : netd::Operation::RemoveTunnelRoutes;
            request.interfaceIndex = std::stoi(arg(0));
            request.address = address(arg(1));
        } else if (verb == "bypass" || verb == "unbypass") {
            request.operation = verb == "bypass" ? netd::Operation::AddBypassRoute
                                                 : netd::Operation::DeleteBypassRoute;
            request.address = address(arg(0));
            request.peer = address(arg(1));
            request.interfaceIndex = std::stoi(arg(2));
        } else if (verb == "dns") {
            request.operation = netd::Operation::SetDns;
            request.interfaceIndex = std::stoi(arg(0));
            std::istringstream list(arg(1));
            for (std::string server; std::getline(list, server, ',');)
                request.servers.push_back(address(server));
        } else if (verb == "guard") {
            // As the dial-up layer sets it: through the privileges, which go again on a new
            // connection when the broker closed the old one.
            const std::uint32_t flags = static_cast<std::uint32_t>(std::stoul(arg(0)));
            tunnel::GuardState guard;
            guard.killSwitch = (flags & netd::GuardKillSwitch) != 0;
            guard.carrier =
                (flags & netd::GuardPptp) ? tunnel::GuardCarrier::Pptp : tunnel::GuardCarrier::L2tp;
            guard.server = address(arg(1));
            std::istringstream list(args.size() > 2 ? args[2] : std::string());
            for (std::string host; std::getline(list, host, ',');)
                guard.allowedHosts.push_back(address(host));
            const std::string error = privileges.setGuard(guard);
            if (error.empty())
                std::printf("ok 0 \n");
            else
                std::printf("error %s\n", error.c_str());
            std::fflush(stdout);
            continue;
        } else if (verb == "gresend") {
            sendOwnHeader(gre, address(arg(0)), address(arg(1)), std::stoi(arg(2)),
                          static_cast<std::uint16_t>(args.size() > 3 ? std::stoi(arg(3)) : 1));
            continue;
        } else if (verb == "unconnect") {
            sockaddr unspecified{};
            unspecified.sa_family = AF_UNSPEC;
            if (::connect(gre, &unspecified, sizeof unspecified) != 0)
                refused();
            else
                said("unconnected");
            continue;
        } else if (verb == "reconnect") {
            sockaddr_in there{};
            there.sin_family = AF_INET;
            there.sin_addr.s_addr = htonl(address(arg(0)));
            if (::connect(gre, reinterpret_cast<const sockaddr*>(&there), sizeof there) != 0)
                refused();
            else
                said("reconnected");
            continue;
        } else if (verb == "greread") {
            readOne(gre, std::stoi(arg(0)));
            continue;
        } else if (verb == "grefilter") {
            changeFilter(gre, arg(0));
            continue;
        } else if (verb == "waitfile") {
            for (int tries = 0; tries < 1500 && ::access(arg(0).c_str(), F_OK) != 0; ++tries)
                ::usleep(20000);
            std::printf("waited\n");
            std::fflush(stdout);
            continue;
        } else if (verb == "unguard") {
            request.operation = netd::Operation::ClearGuard;
        } else if (verb == "claim") {
            request.operation = netd::Operation::ClaimServer;
            request.address = address(arg(0));
        } else if (verb == "gre") {
            request.operation =
                args.size() > 1 ? netd::Operation::OpenGreCall : netd::Operation::OpenGre;
            request.address = address(arg(0));
            request.callId = static_cast<std::uint16_t>(std::stoi(arg(1)));
        } else if (verb == "grebind") {
            request.operation = netd::Operation::BindGreCall;
            request.address = address(arg(0));
            request.callId = static_cast<std::uint16_t>(std::stoi(arg(1)));
            request.peerCallId = static_cast<std::uint16_t>(std::stoi(arg(2)));
        } else {
            std::printf("unknown command %s\n", verb.c_str());
            return 2;
        }
        if (background) {
            std::thread([&client, request] { print(client.call(request)); }).detach();
            std::printf("sent\n");
            std::fflush(stdout);
            continue;
        }
        tunnel::UniqueFd fd;
        netd::Reply reply = target.call(request, &fd);
        for (long n = 1; n < times && reply.status == netd::Status::Ok; ++n)
            reply = target.call(request);
        if (request.operation == netd::Operation::OpenTun && reply.status == netd::Status::Ok) {
            last = reply.interfaceIndex;
            tunDescriptors[last] = fd.get();
        }
        // A descriptor that came back is kept open (the TUN lives as long as we hold it).
        if ((request.operation == netd::Operation::OpenGre ||
             request.operation == netd::Operation::OpenGreCall) &&
            fd.valid())
            gre = fd.get();
        if (fd.valid())
            fd.release();
        print(reply);
    }
    return 0;
}
