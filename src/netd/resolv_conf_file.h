#pragma once

#include "tunnel/base/unique_fd.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantor::netd {

// The resolver file (/etc/resolv.conf) of a machine without systemd-resolved, managed the way
// VPN tools have long done it: what was there is kept (a file's text and mode, a symbolic link's
// target, or nothing), the tunnel's servers are written in its place, and what was there comes
// back when the tunnel goes. Every write is a whole new file renamed over the path, so a reader
// never sees half a file, and a symbolic link is replaced rather than written through (its target
// belongs to whoever made the link).
//
// While it manages the file, an inotify watch on the file's folder tells when another program
// replaced or removed it (a DHCP client renewing its lease, say): what that program left is what
// comes back at the end, and the tunnel's servers are written again.
class ResolvConfFile {
public:
    // What the path held before: the thing to put back.
    struct Original {
        enum class Kind { Absent, File, Link };
        Kind kind = Kind::Absent;
        std::string content; // a file's text, or a link's target
        mode_t mode = 0644;
        friend bool operator==(const Original&, const Original&) = default;

        // One word without spaces, for the broker's journal, and back.
        std::string encode() const;
        static std::optional<Original> decode(const std::string& word);
    };

    // A file bigger than this is not taken over (and not kept in the journal).
    static constexpr std::size_t MaxSize = 64 * 1024;
    // What a resolver reads of them (MAXNS).
    static constexpr std::size_t MaxServers = 3;

    // The two files put in place: the resolver file, and the copy of what it held beside it.
    enum class Target { File, Saved };
    // Puts `with` at `target` (Absent removes it); empty, or why not. The folder of the resolver
    // file is the system's (/etc), which a broker running as its own user may not write: there
    // the replacing is done by a helper that may (see ResolvConfHelper).
    using Replacer = std::function<std::string(Target target, const Original& with)>;
    // What `target` holds now (into `now`); empty, or why it cannot be read. The resolver file
    // may be readable by root alone: there the helper reads it too.
    using Reader = std::function<std::string(Target target, Original& now)>;
    // The copy beside the file holds the original as one journal word and a newline.
    static constexpr std::size_t MaxSavedSize = 2 * MaxSize + 16;

    // The path of `target` for the resolver file at `path`.
    static std::string targetPath(const std::string& path, Target target);
    // `with` put at `path` by this process: a new file (or link) renamed over it, the folder
    // synced. Empty, or why not.
    static std::string replaceHere(const std::string& path, const Original& with);
    // What `path` holds, read by this process: a file (up to `limit` bytes), a link, or nothing.
    static std::string readHere(const std::string& path, Original& now,
                                std::size_t limit = MaxSize);

    // Replaces and reads by this process unless `replacer` and `reader` are given.
    explicit ResolvConfFile(std::string path, Replacer replacer = {}, Reader reader = {});
    ~ResolvConfFile();
    ResolvConfFile(const ResolvConfFile&) = delete;
    ResolvConfFile& operator=(const ResolvConfFile&) = delete;

    const std::string& path() const { return path_; }

    // What the path holds now; empty, or why it cannot be read (or is too big to keep).
    std::string read(Original& now) const;
    // Writes the servers (IPv4, host byte order) in place of whatever is there, and watches the
    // path from then on. Empty, or why not.
    std::string write(const std::vector<std::uint32_t>& servers);
    // Keeps `original` in a file beside the path (PATH.vantor-saved) as well as in the journal:
    // the journal lives in /run and is gone after a reboot, while what we wrote stays in /etc.
    std::string keep(const Original& original);
    // At start, after the journal: what a copy beside the path still keeps goes back (the machine
    // went down while a tunnel was up). Empty, or why not.
    std::string putBackKept();
    // Puts `original` back, drops the copy beside the path and stops watching; a file another
    // program wrote over ours (while no broker watched) is newer than both and stays. Empty, or why
    // not.
    std::string restore(const Original& original);

    // The inotify descriptor (always valid once constructed, -1 when inotify failed): readable
    // when something happened in the file's folder.
    int watchFd() const { return inotify_.get(); }
    // Reads the watch's events; true when the path no longer holds what write() put there (the
    // caller then reads what replaced it and writes again).
    bool replacedByOther();
    bool managing() const { return !written_.empty(); }

private:
    std::string replace(Target target, const Original& with);
    void watch(bool on);
    // Reads and forgets what the watch has seen so far.
    void discardEvents();

    std::string path_;
    Replacer replacer_;
    Reader reader_;
    std::string folder_;
    std::string name_;
    std::string written_; // the text of ours that is there now; empty: not managing
    tunnel::UniqueFd inotify_;
    int watch_ = -1;
};

} // namespace vantor::netd
