#pragma once

#include <QtGlobal>

namespace vantor {

// Reads or writes exactly `size` bytes through a descriptor, retrying short transfers and
// interrupted calls. False on an error (errno set) or an early end of file (errno left as is).
bool readFully(int fd, char* data, qsizetype size);
bool writeFully(int fd, const char* data, qsizetype size);

} // namespace vantor
