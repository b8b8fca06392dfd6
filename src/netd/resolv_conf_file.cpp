/*
 * Puts the tunnel's DNS servers into the resolver file and later brings back what was there, be it
 * a file, a symbolic link or nothing. The steps fit together as read, keep, write and at the end
 * restore; after a crash putBackKept takes the original from the copy that keep left beside the
 * file. Between write and restore an inotify watch on the folder feeds replacedByOther, which
 * compares the file with the text last written. Reads and replacements go through the reader and
 * replacer when they were given, else they are done in this process. Errors come back as text, and
 * an empty string means success.
 */
#include "netd/resolv_conf_file.h"

#include "netd/write_all.h"
#include "tunnel/base/ipv4_text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor::netd {

namespace {

// Added to the full path, so the temporary file lies in the same folder: rename cannot cross file
// systems, and the watch sees a name other than the resolver file's.
constexpr const char* TemporarySuffix = ".vantor-new";
constexpr const char* SavedSuffix = ".vantor-saved";
// The first line of every file written here: how a broker that died knows its own.
constexpr const char* Header = "# Written by vantor-netd while a VPN connection is up: names are "
                               "resolved through the tunnel.\n";

std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Lower-case digits only, two for each byte, so line breaks and spaces in a resolver file cannot
// split the encoded word: a newline becomes 0a.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned: a byte above 127 held in a signed char would give a negative index into
    // the digits.
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Accepts just what hex() produces; an odd length, an upper-case digit or any other character
// gives nothing.
std::optional<std::string> unhex(const std::string& text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

// "/etc/resolv.conf" gives "/etc", "/resolv.conf" gives "/", and a bare name gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Makes one word of the original, which decode() turns back. A file of mode 0644 holding "a" and a
// newline becomes "file:0644:610a".
std::string ResolvConfFile::Original::encode() const {
    switch (kind) {
    case Kind::Absent:
        return "absent";
    case Kind::File: {
        // The mask leaves at most four octal digits and the format pads to four; decode() counts
        // on that width to find the second colon.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        // "-" stands for an empty file: a word is never empty.
        return std::string("file:") + octal + ':' + (content.empty() ? "-" : hex(content));
    }
    case Kind::Link:
        return "link:" + hex(content);
    }
    return "absent";
}

std::optional<ResolvConfFile::Original> ResolvConfFile::Original::decode(const std::string& word) {
    Original out;
    if (word == "absent")
        return out;
    if (word.rfind("link:", 0) == 0) {
        const auto target = unhex(word.substr(5));
        // An empty target cannot be made into a link, and symlink() would stop at an embedded NUL
        // and create a different one.
        if (!target || target->empty() || target->size() > PATH_MAX ||
            target->find('\0') != std::string::npos)
            return std::nullopt;
        out.kind = Kind::Link;
        out.content = *target;
        return out;
    }
    // "file:" fills positions 0 to 4, the mode 5 to 8 and the colon 9, so the content starts at
    // 10.
    if (word.rfind("file:", 0) == 0 && word.size() >= 10 && word[9] == ':') {
        const std::string mode = word.substr(5, 4);
        if (mode.find_first_not_of("01234567") != std::string::npos)
            return std::nullopt;
        const std::string rest = word.substr(10);
        const auto content = rest == "-" ? std::optional<std::string>("") : unhex(rest);
        if (!content || content->size() > MaxSize)
            return std::nullopt;
        out.kind = Kind::File;
        // stoul cannot throw here: the four characters were checked to be octal digits, and 7777
        // is the largest value.
        out.mode = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
        out.content = *content;
        return out;
    }
    return std::nullopt;
}

std::string ResolvConfFile::targetPath(const std::string& path, Target target) {
    return target == Target::Saved ? path + SavedSuffix : path;
}

// Nothing is watched until write() asks for it. When inotify cannot be set up the object still
// replaces and restores the file, as watch() and discardEvents() then do nothing.
ResolvConfFile::ResolvConfFile(std::string path, Replacer replacer, Reader reader)
    : path_(std::move(path)), replacer_(std::move(replacer)), reader_(std::move(reader)),
      folder_(folderOf(path_)), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Events from a watched folder carry the bare file name, so that is what replacedByOther()
    // compares with.
    const auto slash = path_.rfind('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

ResolvConfFile::~ResolvConfFile() = default;

std::string ResolvConfFile::read(Original& now) const {
    return reader_ ? reader_(Target::File, now) : readHere(path_, now);
}

// A missing file is a result and not an error: the text is empty and the kind stays Absent.
std::string ResolvConfFile::readHere(const std::string& path, Original& now, std::size_t limit) {
    now = Original{};
    struct stat status {};
    // lstat, so that a link is recorded as a link and not as the file it points to.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return {};
        return errnoText(path);
    }
    if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        // readlink cuts a long target without saying so, so a completely filled buffer counts as a
        // failure. It adds no terminator either, hence the explicit length below.
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            return errnoText(path);
        now.kind = Original::Kind::Link;
        now.content.assign(target, static_cast<std::size_t>(length));
        return {};
    }
    if (!S_ISREG(status.st_mode))
        return path + " is neither a file nor a symbolic link";
    // O_NOFOLLOW makes the open fail if a link took the file's place after the lstat above.
    const tunnel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid())
        return errnoText(path);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errnoText(path);
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each piece, so a huge file is given up at most 4096 bytes past the limit.
        if (text.size() > limit)
            return path + " is larger than " + std::to_string(limit) + " bytes";
    }
    now.kind = Original::Kind::File;
    now.content = std::move(text);
    now.mode = status.st_mode & 07777;
    return {};
}

std::string ResolvConfFile::write(const std::vector<std::uint32_t>& servers) {
    std::string text = Header;
    text += "# What was here before comes back when the connection ends.\n";
    for (std::size_t i = 0; i < servers.size() && i < MaxServers; ++i)
        text += "nameserver " + tunnel::ipv4Text(servers[i]) + '\n';
    Original ours;
    ours.kind = Original::Kind::File;
    ours.content = text;
    ours.mode = 0644;
    // Watched before the write, so that a replacement right after it is not missed.
    watch(true);
    if (std::string error = replace(Target::File, ours); !error.empty())
        return error;
    // Set only once the replacement succeeded: replacedByOther() takes this text as what the file
    // must hold, and an empty one as nothing of ours being in place.
    written_ = std::move(text);
    // What the watch saw of our own replacement is ours: read later, it could meet another
    // program halfway through writing the file in place, and take its empty file for its choice.
    discardEvents();
    return {};
}

// Has to come before write(), which replaces the only other source of the original. The newline
// ends the word, and putBackKept() cuts there.
std::string ResolvConfFile::keep(const Original& original) {
    Original saved;
    saved.kind = Original::Kind::File;
    saved.content = original.encode() + '\n';
    // Readable by all, as the resolver file it copies is: the broker reads it back as its own
    // user, while the helper that wrote it is root.
    saved.mode = 0644;
    return replace(Target::Saved, saved);
}

std::string ResolvConfFile::putBackKept() {
    const std::string savedPath = path_ + SavedSuffix;
    Original saved;
    // The copy has a limit of its own because hex doubles the content: 1000 bytes in the resolver
    // file take 2000 characters here, plus the mode.
    if (const std::string error =
            reader_ ? reader_(Target::Saved, saved) : readHere(savedPath, saved, MaxSavedSize);
        !error.empty())
        return error;
    // No copy means there is nothing to put back, which is a success.
    if (saved.kind != Original::Kind::File)
        return {};
    const std::string word = saved.content.substr(0, saved.content.find('\n'));
    const std::optional<Original> original = Original::decode(word);
    if (!original) {
        // Removed so that the next start does not stumble over the same unreadable copy.
        replace(Target::Saved, Original{});
        return savedPath + " cannot be read; removed";
    }
    return restore(*original);
}

std::string ResolvConfFile::restore(const Original& original) {
    // Switched off first so that our own replacement below is not watched; clearing the text makes
    // replacedByOther() say no even to events already queued.
    watch(false);
    written_.clear();
    // The copy beside the file goes whatever happens next: what it kept is put back now, or
    // another program's newer file stays.
    struct Drop {
        ResolvConfFile& file;
        // Runs after the return value has been worked out, so the copy still exists while the
        // original is being put back, and a crash in between loses nothing.
        ~Drop() { file.replace(Target::Saved, Original{}); }
    } drop{*this};
    // Another program's file written since (after a crash of ours, say) is newer than ours and
    // than what we kept: it stays.
    Original now;
    // Ours is known by its header and not by written_, which is empty in a broker started after a
    // crash. A missing file or a link also counts as another program's choice. If the file cannot
    // be read, the original is put back all the same.
    if (read(now).empty() &&
        !(now.kind == Original::Kind::File && now.content.rfind(Header, 0) == 0))
        return path_ + " no longer holds our servers; left as it is";
    return replace(Target::File, original);
}

std::string ResolvConfFile::replace(Target target, const Original& with) {
    return replacer_ ? replacer_(target, with) : replaceHere(targetPath(path_, target), with);
}

// The new content is built under the temporary name and renamed over the path, so a reader meets
// either the old file or the complete new one. Absent means removal, and a file already gone is
// fine.
std::string ResolvConfFile::replaceHere(const std::string& path, const Original& with) {
    if (with.kind == Original::Kind::Absent) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errnoText(path);
        return {};
    }
    const std::string temporary = path + TemporarySuffix;
    ::unlink(temporary.c_str());
    if (with.kind == Original::Kind::Link) {
        if (::symlink(with.content.c_str(), temporary.c_str()) != 0)
            return errnoText(temporary);
    } else {
        // Closed to others until the content is complete; fchmod then sets the exact mode, which
        // the umask does not alter.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errnoText(temporary);
        // Synced before the rename, or a power loss could leave the final name on a file without
        // its content.
        const bool written =
            writeAll(fd, with.content) && ::fchmod(fd, with.mode & 07777) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        if (!written) {
            const std::string error = errnoText(temporary);
            ::unlink(temporary.c_str());
            return error;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Taken before the unlink, which may overwrite errno.
        const std::string error = errnoText(path);
        ::unlink(temporary.c_str());
        return error;
    }
    // Syncing the folder makes the rename itself last through a power loss. The new file is
    // already in place, so a failure here is not reported.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

void ResolvConfFile::watch(bool on) {
    if (!inotify_.valid())
        return;
    // The folder is watched and not the file: a rename puts a new inode under the name, and a
    // watch on the old one would miss what follows. A failed attempt leaves -1, so the next
    // write() tries again.
    if (on && watch_ < 0)
        watch_ = ::inotify_add_watch(inotify_.get(), folder_.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                         IN_DELETE | IN_ONLYDIR);
    if (!on && watch_ >= 0) {
        ::inotify_rm_watch(inotify_.get(), watch_);
        watch_ = -1;
    }
}

void ResolvConfFile::discardEvents() {
    if (!inotify_.valid())
        return;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    // The descriptor is non-blocking, so the loop ends when the queue is empty.
    while (::read(inotify_.get(), buffer, sizeof buffer) > 0) {
    }
}

// Empties the queue first, whatever the answer, so the descriptor does not stay readable. The
// events only prompt a look; the file's content decides.
bool ResolvConfFile::replacedByOther() {
    bool touched = false;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name_ == event->name)
                touched = true;
            // Events were lost, and one for our file may have been among them.
            if (event->mask & IN_Q_OVERFLOW)
                touched = true;
            // Events vary in size: the header is followed by len bytes of padded name, and the
            // next event begins after those.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!touched || written_.empty())
        return false;
    Original now;
    // A file that cannot be read is treated as replaced.
    if (!read(now).empty())
        return true;
    // Another program that wrote the very same bytes changed nothing that matters here; a link or
    // a missing file counts as replaced.
    return !(now.kind == Original::Kind::File && now.content == written_);
}

} // namespace vantor::netd
