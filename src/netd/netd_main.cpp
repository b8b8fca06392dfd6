// vantor-netd: the one privileged process of Vantor. It holds CAP_NET_ADMIN and CAP_NET_RAW, and
// hands the unprivileged client what a dial needs: a TUN interface owned by the caller and a raw
// GRE socket (as descriptors), the routes of the dial and the bypass route, DNS servers through
// systemd-resolved (or, without it, the resolver file), and the firewall table that keeps traffic
// inside the tunnel. Each change is journalled before it is made and undone when the asking
// connection closes, or at the next start when the broker itself died.
#include "netd/broker.h"
#include "netd/broker_loop.h"
#include "netd/dns_worker.h"
#include "netd/fd_passing.h"
#include "netd/netd_client.h"
#include "netd/resolv_conf_file.h"
#include "netd/resolv_conf_helper.h"
#include "netd/resolved_dns.h"
#include "netd/resolver_watch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

using vantor::tunnel::UniqueFd;

struct Options {
    std::string socketPath = vantor::netd::DefaultSocketPath;
    std::string group = "vantor";
    std::string journal = "/run/vantor-netd/journal";
    std::string resolvConf = "/etc/resolv.conf";
    std::string resolvConfHelper; // the helper's socket; empty: the broker writes the file itself
    int guardGraceSeconds = 30;
};

const char* const Usage =
    "usage: vantor-netd [--socket PATH] [--group NAME] [--journal PATH] [--resolv-conf PATH]\n"
    "                   [--resolv-conf-helper PATH] [--guard-grace SECONDS]\n"
    "Vantor's network broker. Listens on PATH (default /run/vantor/netd.sock, or the socket\n"
    "systemd passes), lets in root and members of group NAME (default vantor), and keeps its\n"
    "journal of changes in PATH (default /run/vantor-netd/journal; its folder is made when\n"
    "missing). Where systemd-resolved does not run, a tunnel's DNS servers go into the resolver\n"
    "file PATH (default /etc/resolv.conf) while it is up; \"none\" leaves every resolver file\n"
    "alone; with --resolv-conf-helper the file is replaced by vantor-netd-resolv listening\n"
    "on PATH, for a broker that may not write the file's folder. The firewall table of a broker "
    "that stopped or died is kept for SECONDS (default 30,\n"
    "0 to 3600) for its client to come back for it.\n";

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            return false;
        if (argument == "--socket")
            options.socketPath = argv[++i];
        else if (argument == "--group")
            options.group = argv[++i];
        else if (argument == "--journal")
            options.journal = argv[++i];
        else if (argument == "--resolv-conf")
            options.resolvConf = argv[++i];
        else if (argument == "--resolv-conf-helper")
            options.resolvConfHelper = argv[++i];
        else if (argument == "--guard-grace") {
            char* end = nullptr;
            const long seconds = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || seconds < 0 || seconds > 3600)
                return false;
            options.guardGraceSeconds = static_cast<int>(seconds);
        } else
            return false;
    }
    return !options.socketPath.empty() && !options.journal.empty() && !options.resolvConf.empty() &&
           (options.resolvConf == "none" || options.resolvConf[0] == '/');
}

// Our own listening socket when systemd did not pass one: a stale socket file from a broker that
// died is replaced, anything else at that path is left alone.
UniqueFd listenOn(const std::string& path, gid_t group, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = "the socket path is too long";
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = path + " exists and is not a socket";
            return {};
        }
        ::unlink(path.c_str());
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // Created without any access for others; opened to the group only once it is its group's.
    const mode_t previous = ::umask(0177);
    const bool bound =
        socket.valid() &&
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    // The owner stays ours (root's, or the broker user's); the group is the callers'.
    if (!bound || ::chown(path.c_str(), static_cast<uid_t>(-1), group) != 0 ||
        ::chmod(path.c_str(), 0660) != 0 || ::listen(socket.get(), 16) != 0) {
        error = path + ": " + std::strerror(errno);
        return {};
    }
    return socket;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(Usage, stderr);
        return 2;
    }
    const group* entry = ::getgrnam(options.group.c_str());
    if (!entry) {
        std::fprintf(stderr, "vantor-netd: there is no group %s\n", options.group.c_str());
        return 1;
    }
    const gid_t group = entry->gr_gid;

    // The socket first: one handed over by the service manager is fd 3, and nothing opened before
    // this may be taken for it.
    UniqueFd listening;
    if (const int handed = ::sd_listen_fds(1); handed > 0) {
        if (handed != 1 ||
            ::sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
            std::fputs("vantor-netd: the service manager must hand over one listening Unix stream "
                       "socket\n",
                       stderr);
            return 1;
        }
        listening.reset(SD_LISTEN_FDS_START);
        ::fcntl(listening.get(), F_SETFD, FD_CLOEXEC);
        const int flags = ::fcntl(listening.get(), F_GETFL);
        ::fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK);
    } else {
        std::string error;
        listening = listenOn(options.socketPath, group, error);
        if (!listening.valid()) {
            std::fprintf(stderr, "vantor-netd: cannot listen: %s\n", error.c_str());
            return 1;
        }
    }

    // No caller's descriptor is taken from here on, by connections queued while recovery runs
    // too (the loop asks again of each it accepts, for those that came before this).
    vantor::netd::refuseDescriptors(listening.get());

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    UniqueFd stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));

    // What a broker that died left behind goes before anyone is let in.
    vantor::netd::BrokerJournal journal(options.journal);
    vantor::netd::ResolvedDns dns;
    vantor::netd::BrokerLimits limits;
    limits.guardGrace = std::chrono::seconds(options.guardGraceSeconds);
    // Before the broker, which hands it jobs, and after it at the end, when it finishes them.
    vantor::netd::DnsWorker dnsWorker;
    vantor::netd::Broker broker(journal, dns, dnsWorker, limits);
    std::optional<vantor::netd::ResolvConfFile> resolvConf;
    if (options.resolvConf != "none") {
        using vantor::netd::ResolvConfFile;
        ResolvConfFile::Replacer replacer;
        ResolvConfFile::Reader reader;
        if (!options.resolvConfHelper.empty()) {
            replacer = [socket = options.resolvConfHelper](ResolvConfFile::Target target,
                                                           const ResolvConfFile::Original& with) {
                return vantor::netd::askResolvConfHelper(socket, target, with);
            };
            reader = [socket = options.resolvConfHelper](ResolvConfFile::Target target,
                                                         ResolvConfFile::Original& now) {
                return vantor::netd::askResolvConfHelperToRead(socket, target, now);
            };
        }
        resolvConf.emplace(options.resolvConf, std::move(replacer), std::move(reader));
        broker.manageResolvConf(&*resolvConf);
    }
    // Watching before recovery: a resolved that starts meanwhile is seen.
    vantor::netd::ResolverWatch resolverWatch;
    broker.recover();

    std::fprintf(stderr, "vantor-netd: serving group %s\n", options.group.c_str());
    ::sd_notify(0, "READY=1");

    vantor::netd::BrokerLoop loop(broker, listening.get(), group);
    loop.watch(resolverWatch.fd(), [&] {
        if (resolverWatch.process())
            broker.resolverStarted();
    });
    if (resolvConf)
        loop.watch(resolvConf->watchFd(), [&] { broker.resolvConfTouched(); });
    loop.watch(dnsWorker.fd(), [&] { dnsWorker.collect(); });
    const std::string error = loop.run(stop.get());
    broker.closeAll();
    // What the connections changed through resolved is given back before the broker goes, and
    // the journal says so.
    dnsWorker.finish();
    dnsWorker.collect();
    if (!error.empty()) {
        std::fprintf(stderr, "vantor-netd: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
