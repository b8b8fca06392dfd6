#pragma once

// The network broker as its unit runs it, for the benches: root's group, a socket, journal and
// resolver file in a fresh directory of its own (never the machine's). Needs NETD_PATH.

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantor::bench {

struct BenchBroker {
    pid_t pid = 0;
    std::string socket;

    // With `journalOnTmpfs`, the directory is a tmpfs in a mount namespace of this process's
    // own, as the unit keeps its journal in /run: its syncs cost what they cost there, not what
    // a disk charges.
    bool start(bool journalOnTmpfs) {
        using namespace std::chrono_literals;
        char directory[] = "/tmp/vantor-bench-netd.XXXXXX";
        if (!::mkdtemp(directory))
            return false;
        if (journalOnTmpfs && ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            ::mount("tmpfs", directory, "tmpfs", 0, "size=1m,mode=0700");
        socket = std::string(directory) + "/netd.sock";
        const std::string journal = std::string(directory) + "/journal";
        const std::string resolvConf = std::string(directory) + "/resolv.conf";
        const char* arguments[] = {
            NETD_PATH,   "--socket",      socket.c_str(),  "--group",          "root",
            "--journal", journal.c_str(), "--resolv-conf", resolvConf.c_str(), nullptr};
        if (::posix_spawn(&pid, NETD_PATH, nullptr, nullptr, const_cast<char**>(arguments),
                          environ) != 0)
            return false;
        struct stat info {};
        for (int i = 0; i < 200 && ::stat(socket.c_str(), &info) != 0; ++i)
            std::this_thread::sleep_for(10ms);
        return ::stat(socket.c_str(), &info) == 0;
    }

    ~BenchBroker() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace vantor::bench
