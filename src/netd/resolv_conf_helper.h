#pragma once

#include "netd/resolv_conf_file.h"

#include <string>
#include <sys/types.h>

namespace vantor::netd {

// The one write the broker cannot make as its own user: replacing the resolver file in /etc
// (a new file renamed over it needs write access to the folder). vantor-netd-resolv does it for
// the broker and nothing else: it runs as root without any capability, so it writes only what
// root owns, and it takes no path from its caller, only what to put at one of the two places a
// ResolvConfFile writes (the file and the copy beside it). A file it writes is never executable
// nor set-id, whatever mode the caller asks for.
//
// One request per connection on a SOCK_SEQPACKET socket: a header line
// "file|saved absent|file|link MODE\n" and then the file's text or the link's target, raw.
// The answer is "ok", or "error: " and why not. It also reads the two for the broker, as the
// resolver file may be readable by root alone: "read file|saved\n" is answered with "ok " and
// what is there in the same form ("absent|file|link MODE\n" and the text or target).
class ResolvConfHelper {
public:
    // The biggest request: a copy of the largest resolver file the broker keeps, as it keeps it.
    static constexpr std::size_t MaxRequest = 3 * ResolvConfFile::MaxSize + 64;

    // Serves for the resolver file at `path` the callers of uid `allowed` (and root).
    ResolvConfHelper(std::string path, uid_t allowed);

    // Answers the one request on `connection` (a connected SOCK_SEQPACKET socket) and returns
    // what it did, for the log; a slow or silent caller is given up after a few seconds.
    std::string serve(int connection);

    // What a request asks for, or why it is not one: empty, or the reason.
    static std::string parse(const std::string& request, ResolvConfFile::Target& target,
                             ResolvConfFile::Original& with);
    static std::string encode(ResolvConfFile::Target target, const ResolvConfFile::Original& with);

private:
    std::string path_;
    uid_t allowed_;
};

// The broker's side: asks the helper listening at `socketPath` to put `with` at `target`. Empty,
// or why it was not done.
std::string askResolvConfHelper(const std::string& socketPath, ResolvConfFile::Target target,
                                const ResolvConfFile::Original& with);
// Asks it what `target` holds now, into `now`. Empty, or why it could not be read.
std::string askResolvConfHelperToRead(const std::string& socketPath, ResolvConfFile::Target target,
                                      ResolvConfFile::Original& now);

} // namespace vantor::netd
