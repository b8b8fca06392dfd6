#include "delayed_path.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantor::bench {

namespace {

using namespace std::chrono_literals;

constexpr const char* FolderPrefix = "vantor-line-change.";
constexpr const char* SilenceTable = "vantor_bench_silence";

// The path a program would run from, looked up in PATH and the system folders root's PATH may
// leave out; empty when it is not installed.
std::string findProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Forks a child that moves into the namespace `nsFd`, takes `input` as its standard input and
// `output` as its standard output and error, and runs `program` with the signals unblocked and
// a SIGTERM when this process dies. Only async-signal-safe calls between fork and exec: the
// argument vector is built before.
pid_t spawn(int nsFd, const std::string& program, const std::vector<std::string>& args, int input,
            int output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(126);
    if (::setns(nsFd, CLONE_NEWNET) != 0)
        ::_exit(126);
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0)
        ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// Runs a program to its end inside `nsFd` with `text` on its standard input: its exit status
// (-1 when it could not run or was killed); what it wrote goes to `output`.
int runCaptured(int nsFd, const std::string& program, const std::vector<std::string>& args,
                const std::string& text, std::string& output) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return -1;
    }
    const pid_t child = spawn(nsFd, program, args, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    // A program that does not read its input fails this write with EPIPE: SIGPIPE is blocked in
    // every thread (installInterruptHandling). The texts are small enough for the pipe.
    if (child > 0 && !text.empty()) [[maybe_unused]]
        const ssize_t written = ::write(in[1], text.data(), text.size());
    ::close(in[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got > 0)
            output.append(buffer, std::size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    if (child < 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new namespace, entered by the calling thread only to take a descriptor of it.
int newNamespace(int backTo) {
    if (::unshare(CLONE_NEWNET) != 0)
        return -1;
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ::setns(backTo, CLONE_NEWNET);
    return fd;
}

// Folders of runs whose process is gone (killed outright, so it could not clean up).
void removeStaleFolders() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(FolderPrefix, 0) != 0)
            continue;
        const pid_t pid = pid_t(std::atoi(name.c_str() + std::strlen(FolderPrefix)));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

// What an interrupt takes down. The interrupt's thread and the main thread may both reach it.
std::mutex activeMutex;
std::function<void()> activeTearDown;

// SIGINT, SIGTERM and SIGHUP are blocked in every thread and taken by one thread that takes the
// path down in order and ends the process with the usual status; SIGPIPE is blocked so that a
// child closing its input early fails a write instead of killing the bench.
void installInterruptHandling() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigaddset(&interrupts, SIGHUP);
        sigset_t blocked = interrupts;
        sigaddset(&blocked, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        std::thread([interrupts] {
            int signal = 0;
            while (::sigwait(&interrupts, &signal) != 0) {
            }
            {
                std::lock_guard lock(activeMutex);
                if (activeTearDown)
                    activeTearDown();
            }
            std::fprintf(stderr, "interrupted (signal %d): the delayed path is taken down\n",
                         signal);
            ::_exit(128 + signal);
        }).detach();
    });
}

std::string mac(int host) {
    char text[32];
    std::snprintf(text, sizeof text, "02:00:00:4c:00:%02x", host);
    return text;
}

} // namespace

std::string DelayedPath::serverAddress(int server) {
    return "10.77.0." + std::to_string(11 + server);
}

std::string DelayedPath::nsPath(int ns) const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(nsFd(ns));
}

int DelayedPath::nsFd(int ns) const {
    if (ns == Caller)
        return callerFd_;
    if (ns == Wire)
        return wireFd_;
    return serverFds_.at(std::size_t(ns));
}

std::string DelayedPath::ip(int ns, const std::vector<std::string>& args) const {
    static const std::string program = findProgram("ip");
    if (program.empty())
        return "the ip command (iproute2) is not installed";
    std::string output;
    if (runCaptured(nsFd(ns), program, args, {}, output) == 0)
        return {};
    std::string line = "ip";
    for (const std::string& arg : args)
        line += " " + arg;
    return line + ": " + output;
}

std::string DelayedPath::startDaemon(const std::string& program,
                                     const std::vector<std::string>& args, const std::string& log,
                                     Daemon& daemon) {
    const std::string path = findProgram(program);
    if (path.empty())
        return program + " is not installed (Debian package vde2)";
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return "pipe: " + std::string(std::strerror(errno));
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        ::close(input[0]);
        ::close(input[1]);
        return log + ": " + std::strerror(errno);
    }
    daemon.pid = spawn(wireFd_, path, args, input[0], output);
    ::close(input[0]);
    ::close(output);
    daemon.input = input[1];
    if (daemon.pid < 0) {
        ::close(daemon.input);
        daemon.input = -1;
        return "fork: " + std::string(std::strerror(errno));
    }
    return {};
}

void DelayedPath::stopDaemons() {
    // In reverse: wirefilter leaves the switch before the switch goes.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        if (it->pid <= 0)
            continue;
        ::close(it->input); // the end of its console: it cleans up and exits
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        int status = 0;
        while (::waitpid(it->pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(it->pid, SIGKILL);
                ::waitpid(it->pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        it->pid = -1;
    }
    daemons_.clear();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

DelayedPath::~DelayedPath() {
    {
        std::lock_guard lock(activeMutex);
        activeTearDown = nullptr;
        stopDaemons();
    }
    for (const int fd : serverFds_)
        ::close(fd);
    if (wireFd_ >= 0)
        ::close(wireFd_);
    if (callerFd_ >= 0)
        ::close(callerFd_);
}

std::string DelayedPath::build(int servers, int oneWayMs) {
    installInterruptHandling();
    removeStaleFolders();
    callerFd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (callerFd_ < 0)
        return "cannot open this thread's network namespace: " + std::string(std::strerror(errno));
    wireFd_ = newNamespace(callerFd_);
    for (int i = 0; i < servers; ++i)
        serverFds_.push_back(newNamespace(callerFd_));
    if (wireFd_ < 0)
        return "cannot make network namespaces: " + std::string(std::strerror(errno));
    for (const int fd : serverFds_)
        if (fd < 0)
            return "cannot make network namespaces: " + std::string(std::strerror(errno));

    {
        std::lock_guard lock(activeMutex);
        activeTearDown = [this] { stopDaemons(); };
        folder_ = "/tmp/" + std::string(FolderPrefix) + std::to_string(::getpid());
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        if (::mkdir(folder_.c_str(), 0700) != 0)
            return folder_ + ": " + std::strerror(errno);
        // Started under the lock: an interrupt meanwhile finds each daemon it must stop.
        daemons_.resize(2);
        const std::string socket = folder_ + "/switch";
        if (std::string error =
                startDaemon("vde_switch", {"--hub", "--tap", "ta", "--sock", socket},
                            folder_ + "/vde_switch.log", daemons_[0]);
            !error.empty())
            return error;
        // wirefilter plugs into the switch once its control socket is there.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (::access((socket + "/ctl").c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline)
                return "vde_switch made no socket in " + socket;
            std::this_thread::sleep_for(5ms);
        }
        if (std::string error = startDaemon(
                "wirefilter", {"-v", socket + ":tap://tb", "-d", std::to_string(oneWayMs)},
                folder_ + "/wirefilter.log", daemons_[1]);
            !error.empty())
            return error;
    }
    bool tapsThere = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!tapsThere && std::chrono::steady_clock::now() < deadline) {
        ::setns(wireFd_, CLONE_NEWNET);
        tapsThere = ::if_nametoindex("ta") != 0 && ::if_nametoindex("tb") != 0;
        ::setns(callerFd_, CLONE_NEWNET);
        if (!tapsThere)
            std::this_thread::sleep_for(5ms);
    }
    if (!tapsThere)
        return "the taps of vde_switch and wirefilter did not appear (see their logs in " +
               folder_ + ")";

    using Step = std::pair<int, std::vector<std::string>>;
    std::vector<Step> steps = {
        {Wire, {"link", "add", "brc", "type", "bridge"}},
        {Wire, {"link", "add", "brs", "type", "bridge"}},
        {Wire, {"link", "set", "ta", "master", "brc"}},
        {Wire, {"link", "set", "tb", "master", "brs"}},
        {Caller,
         {"link", "add", "lc", "type", "veth", "peer", "name", "wc", "netns", nsPath(Wire)}},
        {Wire, {"link", "set", "wc", "master", "brc"}},
        {Caller, {"link", "set", "lc", "address", mac(2)}},
        {Caller, {"addr", "add", callerAddress() + "/24", "dev", "lc"}},
        {Caller, {"link", "set", "lc", "up"}},
    };
    for (int i = 0; i < servers; ++i) {
        const std::string wirePort = "ws" + std::to_string(i);
        const std::vector<Step> serverSteps = {
            {i, {"link", "set", "lo", "up"}},
            {i,
             {"link", "add", "ls", "type", "veth", "peer", "name", wirePort, "netns",
              nsPath(Wire)}},
            {Wire, {"link", "set", wirePort, "master", "brs"}},
            {Wire, {"link", "set", wirePort, "up"}},
            {i, {"link", "set", "ls", "address", mac(11 + i)}},
            {i, {"addr", "add", serverAddress(i) + "/24", "dev", "ls"}},
            {i, {"link", "set", "ls", "up"}},
            {i,
             {"neigh", "replace", callerAddress(), "lladdr", mac(2), "dev", "ls", "nud",
              "permanent"}},
            {Caller,
             {"neigh", "replace", serverAddress(i), "lladdr", mac(11 + i), "dev", "lc", "nud",
              "permanent"}},
        };
        steps.insert(steps.end(), serverSteps.begin(), serverSteps.end());
    }
    for (const char* link : {"ta", "tb", "wc", "brc", "brs"})
        steps.push_back({Wire, {"link", "set", link, "up"}});
    for (const auto& [ns, args] : steps)
        if (std::string error = ip(ns, args); !error.empty())
            return error;
    return {};
}

bool DelayedPath::inServer(int server, const std::function<void()>& work) const {
    if (::setns(nsFd(server), CLONE_NEWNET) != 0)
        return false;
    work();
    return ::setns(callerFd_, CLONE_NEWNET) == 0;
}

std::string DelayedPath::silence(int server, bool silent) const {
    static const std::string program = findProgram("nft");
    if (program.empty())
        return "nft is not installed (Debian package nftables)";
    const std::string table = std::string("inet ") + SilenceTable;
    const std::string rules =
        silent ? "table " + table +
                     " {\n"
                     "  chain in { type filter hook input priority 0; policy drop; }\n"
                     "  chain out { type filter hook output priority 0; policy drop; }\n"
                     "}\n"
               : "delete table " + table + "\n";
    std::string output;
    if (runCaptured(nsFd(server), program, {"-f", "-"}, rules, output) != 0)
        return "nft in server " + std::to_string(server) + ": " + output;
    return {};
}

std::vector<double> DelayedPath::pingRoundTrips(int server, int count) const {
    static const std::string program = findProgram("fping");
    std::vector<double> roundTrips;
    if (program.empty())
        return roundTrips;
    std::string output;
    // "10.77.0.11 : 100.61 100.55 -": one figure per probe, "-" for one lost.
    runCaptured(callerFd_, program, {"-q", "-C", std::to_string(count), serverAddress(server)}, {},
                output);
    const auto colon = output.find(':');
    if (colon == std::string::npos)
        return roundTrips;
    std::stringstream figures(output.substr(colon + 1));
    std::string figure;
    while (figures >> figure)
        if (figure != "-")
            roundTrips.push_back(std::atof(figure.c_str()));
    return roundTrips;
}

} // namespace vantor::bench
