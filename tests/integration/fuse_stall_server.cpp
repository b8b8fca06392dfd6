// A FUSE file system of one file, "stall", whose FLUSH never ends for root: a descriptor of that
// file, once closed by a root process (the broker), holds that process in close() until this
// server goes. Other users' FLUSH is answered at once, so the user who opened the file can still
// exit. Every FLUSH is written to the log file, one line each ("flush UID PID"), before it is
// held or answered.
//   fuse_stall_server MOUNTPOINT LOG
#define FUSE_USE_VERSION 35
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* logPath = nullptr;

int fileAttributes(const char* path, struct stat* attributes, fuse_file_info*) {
    std::memset(attributes, 0, sizeof *attributes);
    if (std::strcmp(path, "/") == 0) {
        attributes->st_mode = S_IFDIR | 0755;
        attributes->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, "/stall") == 0) {
        attributes->st_mode = S_IFREG | 0666;
        attributes->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int openFile(const char* path, fuse_file_info*) {
    return std::strcmp(path, "/stall") == 0 ? 0 : -ENOENT;
}

int readFile(const char*, char*, size_t, off_t, fuse_file_info*) {
    return 0;
}

int flushFile(const char*, fuse_file_info*) {
    const fuse_context* caller = fuse_get_context();
    if (FILE* log = std::fopen(logPath, "a")) {
        std::fprintf(log, "flush %u %d\n", static_cast<unsigned>(caller->uid),
                     static_cast<int>(caller->pid));
        std::fclose(log);
    }
    if (caller->uid != 0)
        return 0;
    for (;;)
        ::pause(); // this thread only: the others go on serving
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fuse_stall_server MOUNTPOINT LOG\n", stderr);
        return 2;
    }
    logPath = argv[2];
    fuse_operations operations{};
    operations.getattr = fileAttributes;
    operations.open = openFile;
    operations.read = readFile;
    operations.flush = flushFile;
    // In the foreground, several threads, and open to the unprivileged user who sends the file.
    char program[] = "fuse_stall_server";
    char foreground[] = "-f";
    char option[] = "-o";
    char others[] = "allow_other";
    char* arguments[] = {program, argv[1], foreground, option, others, nullptr};
    return fuse_main(5, arguments, &operations, nullptr);
}
