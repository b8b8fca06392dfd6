#pragma once
// A slow Ethernet path for the dial-up benches: this process's network namespace (the caller's)
// and one namespace per server, joined through a wire namespace where a VDE hub and wirefilter
// hold every frame for a while each way:
//
//   caller ns       wire ns                                                      server ns i
//   lc ---------- wc - brc - ta = vde_switch = wirefilter = tb - brs - ws<i> ---------- ls
//   10.77.0.2                                                                   10.77.0.11+i
//
// Every end has static ARP entries for the others, so no packet waits for a neighbour lookup
// over the slow wire. Nothing is named on the machine: the namespaces live as long as this
// process holds their descriptors, the taps as long as the VDE processes run, and those end when
// their standard input closes or this process dies (parent-death signal), however it ends. An
// interrupt (SIGINT, SIGTERM, SIGHUP) first stops them in order and removes the switch's folder;
// a folder left by a run that was killed outright is removed by the next run.
//
// Needs root, ip (iproute2), vde_switch and wirefilter (vde2), nft for silence(). Built before
// any thread of the bench starts.
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantor::bench {

class DelayedPath {
public:
    DelayedPath() = default;
    ~DelayedPath(); // stops the VDE processes and removes their folder
    DelayedPath(const DelayedPath&) = delete;
    DelayedPath& operator=(const DelayedPath&) = delete;

    // Builds the path to `servers` server namespaces, `oneWayMs` each way; why it could not, or
    // empty. The calling thread (this process's main thread) must be in the caller's namespace
    // and no other thread may run yet: the interrupt handling it sets up is inherited by every
    // thread started later.
    std::string build(int servers, int oneWayMs);

    static std::string callerAddress() { return "10.77.0.2"; }
    static std::string serverAddress(int server);

    // Runs `work` on the calling thread inside server `server`'s namespace: the sockets it opens
    // and the threads it starts stay there. Back in the caller's namespace afterwards.
    bool inServer(int server, const std::function<void()>& work) const;

    // Drops every packet into and out of server `server` (an nftables table in its namespace),
    // or lets them through again; why it could not, or empty.
    std::string silence(int server, bool silent) const;

    // Round trips from the caller to server `server` in milliseconds, as fping measures them
    // (empty when fping is missing or nothing answered).
    std::vector<double> pingRoundTrips(int server, int count) const;

private:
    struct Daemon {
        pid_t pid = -1;
        int input = -1; // its standard input: closing it ends the daemon
    };
    std::string startDaemon(const std::string& program, const std::vector<std::string>& args,
                            const std::string& log, Daemon& daemon);
    void stopDaemons();
    std::string ip(int ns, const std::vector<std::string>& args) const;
    int nsFd(int ns) const; // Caller, Wire or a server's index
    std::string nsPath(int ns) const;

    static constexpr int Caller = -1;
    static constexpr int Wire = -2;
    int callerFd_ = -1;
    int wireFd_ = -1;
    std::vector<int> serverFds_;
    std::string folder_; // the switch's socket and the daemons' logs
    std::vector<Daemon> daemons_;
};

} // namespace vantor::bench
