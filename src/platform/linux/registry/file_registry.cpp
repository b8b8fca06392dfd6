/*
 * Keeps each registry root as a text hive file in one directory, with a parsed copy in memory.
 * Reads go through current(), which compares the file's identity with the cached one and reloads
 * only after a change, so edits by other processes are seen. Changes go through update(), which
 * takes the root's lock file, loads the newest hive, applies the change and writes the whole file
 * back. A damaged hive is copied aside before it is rewritten with its readable part.
 */
#include "platform/linux/registry/file_registry.h"

#include "platform/linux/files/durable_file.h"
#include "platform/linux/registry/reg_text.h"
#include "platform/linux/registry/registry_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace vantor {

Q_LOGGING_CATEGORY(lcRegistry, "vantor.registry")

namespace {

QString hiveName(RegistryRoot root) {
    return registryRootName(root) + QStringLiteral(".reg");
}

bool storablePath(const QString& path) {
    const QStringList parts = registryPathParts(path);
    return std::all_of(parts.begin(), parts.end(), isStorableRegistryName);
}

} // namespace

// Inode, size and both time stamps together show whether the file was replaced or edited since it
// was parsed. The leading true marks a file that exists, as opposed to the default identity that
// load() stores for a missing one.
FileRegistry::FileIdentity FileRegistry::identityOf(const struct stat& info) {
    return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

FileRegistry::FileRegistry(const QString& directory) : m_directory(QDir::cleanPath(directory)) {}

QString FileRegistry::hivePath(RegistryRoot root) const {
    return m_directory + QLatin1Char('/') + hiveName(root);
}

// The lock is a file of its own, so replacing the hive does not replace what the processes have
// locked.
QString FileRegistry::lockPath(RegistryRoot root) const {
    return m_directory + QLatin1Char('/') + registryRootName(root) + QStringLiteral(".lock");
}

// The content a root has while its file is missing. It lives in memory only; the first change that
// goes through update() writes it out together with that change.
RegistryHive FileRegistry::startingHive(RegistryRoot root) {
    RegistryHive hive;
    if (root == RegistryRoot::CurrentUser) {
        hive.createKey(QStringLiteral("Software"));
        return hive;
    }
    const QString services = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\");
    hive.createKey(QStringLiteral("SOFTWARE"));
    hive.createKey(services + QStringLiteral("RasMan\\Parameters"));
    hive.createKey(services + QStringLiteral("Tcpip\\Parameters\\Interfaces"));
    const std::pair<const char*, std::uint32_t> starts[] = {
        {"AudioSrv", 2}, {"CryptSvc", 2},          {"RasMan", 3},
        {"Dhcp", 2},     {"lanmanworkstation", 2}, {"netman", 3},
    };
    for (const auto& [service, start] : starts) {
        const QString key = services + QLatin1String(service);
        hive.createKey(key);
        hive.setValue(key, QStringLiteral("Start"), RegistryValue::dword(start));
    }
    return hive;
}

// The reference points into the cache, and the next load or change of the same root alters what it
// shows, so callers take what they need at once. The result of load() is not checked: an
// unreadable file leaves an empty hive, in which lookups find nothing.
const RegistryHive& FileRegistry::current(RegistryRoot root) const {
    Cache& c = cache(root);
    if (c.valid) {
        struct stat info {};
        // A file that is still missing counts as unchanged when the cache was built from a missing
        // file. Any other stat error leads to a reload, which reports it.
        const bool unchanged = ::stat(QFile::encodeName(hivePath(root)).constData(), &info) == 0
                                   ? c.identity == identityOf(info)
                                   : errno == ENOENT && !c.identity.exists;
        if (unchanged)
            return c.hive;
    }
    load(root, false);
    return c.hive;
}

// `locked` tells whether the caller already holds the root's lock. Only then may a damaged file be
// repaired here; without it the function takes the lock and calls itself once more. The cache is
// left filled even for a damaged file that could not be repaired.
FileRegistry::Load FileRegistry::load(RegistryRoot root, bool locked) const {
    Cache& c = cache(root);
    const QString path = hivePath(root);
    const FileContents file = readWholeFile(path);
    if (file.status == FileContents::Status::Missing) {
        // tempsSwept is carried over whenever the cache is replaced, so a reload does not bring
        // the sweep about again.
        c = Cache{true, {}, startingHive(root), false, 0, c.tempsSwept};
        return Load::Ok;
    }
    if (file.status == FileContents::Status::Failed) {
        // Logged only when the error differs from the last one, so repeated reads of an unreadable
        // file do not fill the log. A successful load resets it to 0, and a later failure is
        // logged again.
        if (c.lastError != file.error)
            qCWarning(lcRegistry).noquote()
                << "cannot read the registry hive" << path << ":" << std::strerror(file.error);
        c = Cache{false, {}, RegistryHive(), false, file.error, c.tempsSwept};
        return Load::Unreadable;
    }
    const FileIdentity identity = identityOf(file.info);
    // A damaged parse is read again under the lock, where it can be repaired.
    if (c.valid && c.identity == identity && !(locked && c.damaged))
        return Load::Ok;
    RegParseResult parsed = parseRegText(file.bytes, root);
    c = Cache{true, identity, std::move(parsed.hive), parsed.badLines > 0, 0, c.tempsSwept};
    if (!c.damaged)
        return Load::Ok;
    if (locked)
        return repair(root, file.bytes, parsed.badLines, parsed.firstBadLine) ? Load::Ok
                                                                              : Load::Unrepaired;
    // The locked call reads the file afresh and returns from the branch above when it finds
    // damage, so the recursion goes one level deep.
    FileLock lock;
    const QString error = lock.acquire(lockPath(root));
    if (error.isEmpty())
        return load(root, true); // another process may have repaired it meanwhile
    qCWarning(lcRegistry).noquote() << "the registry hive" << path << "is damaged; using"
                                    << "its readable part until it can be repaired:" << error;
    return Load::Unrepaired;
}

// Needs the lock and a cache that already holds the readable part, since writeHive() writes the
// cache and not the bytes given here. The copy comes first; if the rewrite then fails, the damaged
// content exists in both places.
bool FileRegistry::repair(RegistryRoot root, const QByteArray& damaged, int badLines,
                          int firstBadLine) const {
    const QString path = hivePath(root);
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    QString backup = stem;
    // Two repairs within one second would get the same name, so the second ends in "-2", the next
    // in "-3", up to "-999".
    for (int n = 2; QFileInfo::exists(backup) && n < 1000; ++n)
        backup = stem + QLatin1Char('-') + QString::number(n);
    // Without a copy the damaged file stays as it is: nothing is thrown away unseen.
    const QString error = createFileDurably(backup, damaged);
    if (!error.isEmpty()) {
        qCWarning(lcRegistry).noquote()
            << "the registry hive" << path << "is damaged and no copy of it could be kept ("
            << error << "); it is left as it is and its readable part used";
        return false;
    }
    qCWarning(lcRegistry).noquote()
        << "the registry hive" << path << "had" << badLines << "unreadable line(s), the first"
        << "at line" << firstBadLine << "; kept the damaged file as" << backup
        << "and rewrote the hive with its readable part";
    // Reads can end up here through current(), so a failed rewrite becomes a result instead of an
    // exception out of a lookup.
    try {
        writeHive(root);
    } catch (const RegistryError&) {
        return false; // logged by writeHive
    }
    return true;
}

// Writes the cached hive over the file; the caller must hold the lock. Throws RegistryError when
// the file could not be written.
void FileRegistry::writeHive(RegistryRoot root) const {
    Cache& c = cache(root);
    const QString path = hivePath(root);
    const QString error = replaceFileDurably(path, formatRegText(c.hive, root));
    struct stat info {};
    if (error.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0) {
        // Recording the new identity keeps the next read from parsing again what was just written.
        c.identity = identityOf(info);
        c.damaged = false;
        return;
    }
    // After a failed write the cache holds a change that the file lacks, so it must not be served
    // as current. If only the stat failed, the data was written and nothing is thrown.
    c.valid = false; // read the file again next time
    if (!error.isEmpty()) {
        qCWarning(lcRegistry).noquote() << "cannot write the registry hive:" << error;
        throw RegistryError(error.toStdString());
    }
}

void FileRegistry::sweepTemporaryFiles(RegistryRoot root) const {
    Cache& c = cache(root);
    if (c.tempsSwept)
        return;
    // Set before the work, so the directory is listed once per root and object even if a removal
    // fails.
    c.tempsSwept = true;
    // Only writers holding the lock create these, so any found now were left by a killed one.
    const QDir dir(m_directory);
    const QStringList leftovers =
        dir.entryList({temporaryFilePattern(hiveName(root)) + QLatin1Char('*')},
                      QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : leftovers)
        QFile::remove(dir.filePath(name));
}

// Runs one change under the lock, from load to write, so two processes cannot overwrite each
// other's work. `change` gets the cached hive itself and returns whether it altered it. It must
// leave the hive untouched when it returns false or throws, because the cache stays valid and
// nothing is written.
template <typename Change> bool FileRegistry::update(RegistryRoot root, Change change) {
    FileLock lock;
    const QString error = lock.acquire(lockPath(root));
    if (!error.isEmpty()) {
        qCWarning(lcRegistry).noquote() << "cannot write the registry hive:" << error;
        throw RegistryError(error.toStdString());
    }
    sweepTemporaryFiles(root);
    // Passes true because the lock is already held here; with false, a damaged hive would make
    // load() try to take it again.
    const Load loaded = load(root, true);
    // Writing over a file that could not be read, or not be saved aside, would lose its content.
    if (loaded != Load::Ok)
        throw RegistryError(QStringLiteral("the registry hive %1 cannot be read, or is damaged "
                                           "and cannot be copied aside")
                                .arg(hivePath(root))
                                .toStdString());
    if (!change(cache(root).hive))
        return false;
    writeHive(root);
    return true;
}

bool FileRegistry::keyExists(RegistryRoot root, const QString& path) const {
    return current(root).hasKey(path);
}

bool FileRegistry::createKey(RegistryRoot root, const QString& path) {
    if (!storablePath(path))
        return false;
    // An existing key is answered from the cache, without taking the lock or writing.
    if (current(root).hasKey(path))
        return true;
    try {
        // The result is not looked at: another process may have made the key before the lock was
        // taken, and finding nothing to change is no failure.
        update(root, [&path](RegistryHive& hive) { return hive.createKey(path); });
        return true;
    } catch (const RegistryError&) {
        return false;
    }
}

// False covers both a change that had nothing to delete and a failed write; the latter is logged
// by update() or writeHive().
bool FileRegistry::deleteKey(RegistryRoot root, const QString& path) {
    try {
        return update(root, [&path](RegistryHive& hive) { return hive.deleteKey(path); });
    } catch (const RegistryError&) {
        return false;
    }
}

std::optional<RegistryValue> FileRegistry::value(RegistryRoot root, const QString& path,
                                                 const QString& name) const {
    const HiveValue* stored = current(root).findValue(path, name);
    // A value can be stored without data, and then reads the same as a missing one.
    return stored ? stored->data : std::nullopt;
}

// Returns nothing, so unlike the delete methods it lets RegistryError through to the caller, for a
// bad name, a missing key or a failed write.
void FileRegistry::setValue(RegistryRoot root, const QString& path, const QString& name,
                            const RegistryValue& value) {
    if (!isStorableRegistryName(name))
        throw RegistryError("a value name cannot hold control characters");
    update(root, [&](RegistryHive& hive) {
        // Tested inside the change, on the hive loaded under the lock, so no other process can
        // delete the key between the test and the write. Throwing here leaves the hive unaltered.
        if (!hive.hasKey(path))
            throw RegistryError(
                QStringLiteral("the key %1 does not exist").arg(path).toStdString());
        return hive.setValue(path, name, value);
    });
}

bool FileRegistry::deleteValue(RegistryRoot root, const QString& path, const QString& name) {
    try {
        return update(root, [&](RegistryHive& hive) { return hive.deleteValue(path, name); });
    } catch (const RegistryError&) {
        return false;
    }
}

QStringList FileRegistry::subkeyNames(RegistryRoot root, const QString& path) const {
    return current(root).subkeyNames(path);
}

QStringList FileRegistry::valueNames(RegistryRoot root, const QString& path) const {
    return current(root).valueNames(path);
}

} // namespace vantor
