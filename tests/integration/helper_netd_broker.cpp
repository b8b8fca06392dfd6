// A client of the network broker acting as another user: drops to the uid and groups it is
// given, then runs its commands one by one and prints one line each:
//   ok INDEX TEXT | error STATUS TEXT | problem CODE | holding
// Commands: hello, tun PATTERN, configure INDEX LOCAL PEER MTU, routes INDEX SERVER,
// unroutes INDEX, bypass DEST GATEWAY INDEX, unbypass DEST GATEWAY INDEX, dns INDEX SERVERS
// (comma-separated), gre SERVER, claim SERVER, close INDEX (closes that TUN's descriptor, as a
// client that hung up does), guard FLAGS SERVER [HOSTS] (comma-separated), unguard, waitfile PATH
// (until PATH exists, then prints "waited"), persist INDEX (makes that TUN persistent, as any
// holder of its descriptor may; prints "persisted" or "not persisted ERRNO"), hold (until killed).
// INDEX "last" is the last TUN opened; "@NAME" is the index of the interface NAME. A request after
// "second" goes on a second connection of the same client, as from another caller.

#include "netd/netd_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <linux/if_tun.h>
#include <map>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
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
        } else if (verb == "persist") {
            const auto held = tunDescriptors.find(std::stoi(arg(0)));
            if (held != tunDescriptors.end() && ::ioctl(held->second, TUNSETPERSIST, 1) == 0)
                std::printf("persisted\n");
            else
                std::printf("not persisted %d\n", errno);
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
            request.operation = netd::Operation::OpenGre;
            request.address = address(arg(0));
        } else {
            std::printf("unknown command %s\n", verb.c_str());
            return 2;
        }
        tunnel::UniqueFd fd;
        const netd::Reply reply = target.call(request, &fd);
        if (request.operation == netd::Operation::OpenTun && reply.status == netd::Status::Ok) {
            last = reply.interfaceIndex;
            tunDescriptors[last] = fd.get();
        }
        // A descriptor that came back is kept open (the TUN lives as long as we hold it).
        if (fd.valid())
            fd.release();
        print(reply);
    }
    return 0;
}
