/*
 * Moves an exact number of bytes through a descriptor, with one loop shared by reading and
 * writing.
 */
#include "platform/linux/files/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace vantor {

namespace {

template <typename Transfer, typename Buffer>
bool transferFully(Transfer transfer, int fd, Buffer data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = transfer(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read() is the end of the file. With size 10, a transfer of 4 leaves 6 for the
        // next round.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool readFully(int fd, char* data, qsizetype size) {
    return transferFully(::read, fd, data, size);
}

bool writeFully(int fd, const char* data, qsizetype size) {
    return transferFully(::write, fd, data, size);
}

} // namespace vantor
