// vantor-netd-resolv: replaces the resolver file in /etc for the network broker, which runs as a
// user of its own and may not write there. It runs as root without any capability and does
// nothing else (see ResolvConfHelper); started by its socket unit, it serves one request at a
// time on the socket systemd passes, each connection a request.
#include "netd/resolv_conf_helper.h"
#include "tunnel/base/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

using vantor::tunnel::UniqueFd;

const char* const Usage =
    "usage: vantor-netd-resolv [--resolv-conf PATH] [--user NAME] [--socket PATH]\n"
    "Replaces the resolver file PATH (default /etc/resolv.conf) for the network broker, which\n"
    "runs as user NAME (default vantor-netd; a number is taken as a uid). Serves on the socket\n"
    "systemd passes, or else on PATH, made for that user alone.\n";

bool userId(const std::string& name, uid_t& uid) {
    // The account lookup comes first, so a user whose name consists of digits wins over the uid of
    // that number.
    if (const passwd* entry = ::getpwnam(name.c_str())) {
        uid = entry->pw_uid;
        return true;
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str(), &end, 10);
    // An empty name needs its own test: strtoul would yield 0 for it with `end` at the terminator,
    // which would pass as root. 0xffffffff is refused because chown() takes that uid as "leave the
    // owner alone"; 4294967294 is the highest accepted.
    if (name.empty() || *end != '\0' || number >= 0xffffffffUL)
        return false;
    uid = static_cast<uid_t>(number);
    return true;
}

// Our own socket when systemd passed none: the broker's user alone may connect.
UniqueFd listenOn(const std::string& path, uid_t uid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        // main() reports a failure through errno, and no system call has set it on this path.
        errno = ENAMETOOLONG;
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    struct stat existing {};
    // A socket left by an earlier run would make bind() fail with "address in use". lstat() does
    // not follow a link, and anything other than a socket is left in place, so bind() then fails
    // instead of a file being lost.
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(path.c_str());
    UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    // bind() creates the socket file under the umask, so 0177 gives it mode 0600 from its first
    // moment. The old mask goes back whether or not bind() succeeded.
    const mode_t previous = ::umask(0177);
    const bool bound =
        socket.valid() &&
        ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    // Ownership moves to the broker's user before listen(), so no connection can be made until the
    // permissions are final. A group of -1 leaves the group unchanged.
    if (!bound || ::chown(path.c_str(), uid, static_cast<gid_t>(-1)) != 0 ||
        ::listen(socket.get(), 8) != 0)
        return {};
    return socket;
}

} // namespace

int main(int argc, char** argv) {
    std::string resolvConf = "/etc/resolv.conf";
    std::string user = "vantor-netd";
    std::string socketPath;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        // Every option from here on takes a value, so a last argument without one is a usage
        // error. --help is handled above because it stands alone.
        if (i + 1 >= argc) {
            std::fputs(Usage, stderr);
            return 2;
        }
        if (argument == "--resolv-conf")
            resolvConf = argv[++i];
        else if (argument == "--user")
            user = argv[++i];
        else if (argument == "--socket")
            socketPath = argv[++i];
        else {
            std::fputs(Usage, stderr);
            return 2;
        }
    }
    // A relative path would depend on the directory the process was started in.
    if (resolvConf.empty() || resolvConf[0] != '/') {
        std::fputs("vantor-netd-resolv: the resolver file must be an absolute path\n", stderr);
        return 1;
    }
    uid_t allowed = 0;
    if (!userId(user, allowed)) {
        std::fprintf(stderr, "vantor-netd-resolv: there is no user %s\n", user.c_str());
        return 1;
    }

    UniqueFd listening;
    // A socket from systemd takes precedence over --socket. The argument 1 removes the variables
    // that announce it, so a child process would not take them for its own.
    if (const int handed = ::sd_listen_fds(1); handed > 0) {
        // The 1 asks for a socket that is already listening, and the null path accepts it at
        // whatever path the unit chose. Checking the type here matters because the protocol relies
        // on message boundaries, which a stream socket does not keep.
        if (handed != 1 ||
            ::sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
            std::fputs("vantor-netd-resolv: the service manager must hand over one listening "
                       "Unix sequential-packet socket\n",
                       stderr);
            return 1;
        }
        listening.reset(SD_LISTEN_FDS_START);
        ::fcntl(listening.get(), F_SETFD, FD_CLOEXEC);
    } else if (!socketPath.empty()) {
        listening = listenOn(socketPath, allowed);
        if (!listening.valid()) {
            std::fprintf(stderr, "vantor-netd-resolv: cannot listen on %s: %s\n",
                         socketPath.c_str(), std::strerror(errno));
            return 1;
        }
    } else {
        std::fputs("vantor-netd-resolv: no socket passed and no --socket given\n", stderr);
        return 1;
    }

    // `allowed` is checked again for each connection in serve(). For a socket passed in, that is
    // the only place where --user takes effect, as listenOn() was not called to set an owner.
    vantor::netd::ResolvConfHelper helper(resolvConf, allowed);
    ::sd_notify(0, "READY=1");
    for (;;) {
        // Closed at the end of each round, after serve() has answered. Callers are handled
        // strictly one after another, so replacements never overlap within this process, and a
        // silent caller delays the next one until its time-out.
        const UniqueFd connection(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid())
            continue;
        std::fprintf(stderr, "vantor-netd-resolv: %s\n", helper.serve(connection.get()).c_str());
    }
}
