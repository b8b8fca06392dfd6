#pragma once

#include "platform/linux/registry/registry_hive.h"
#include "support/registry_store.h"

#include <QString>
#include <array>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace vantor {

// The registry kept in one .reg text file per root: <dir>/HKEY_CURRENT_USER.reg and
// <dir>/HKEY_LOCAL_MACHINE.reg.
//
// Every write goes to disk before it returns: under an exclusive flock on <dir>/<root>.lock it
// reads the file again, applies the change, writes a temporary file, syncs it, renames it over the
// hive and syncs the folder. A process killed at any moment thus loses no write that returned, and
// processes writing the same hive keep each other's values. Reads use the last parse while the
// file is unchanged (same inode, size and change times); a rename is atomic, so reads need no lock.
//
// A file with lines that are not .reg lines is copied aside once (<root>.reg.damaged-<time>) and
// rewritten with what could be read. A folder that cannot be read gives empty hives; one that
// cannot be written makes writes fail. Nothing here throws except setValue.
//
// One instance is used by one thread.
class FileRegistry final : public RegistryStore {
public:
    explicit FileRegistry(const QString& directory);

    QString directory() const { return m_directory; }
    QString hivePath(RegistryRoot root) const;

    bool keyExists(RegistryRoot root, const QString& path) const override;
    bool createKey(RegistryRoot root, const QString& path) override;
    bool deleteKey(RegistryRoot root, const QString& path) override;
    std::optional<RegistryValue> value(RegistryRoot root, const QString& path,
                                       const QString& name) const override;
    void setValue(RegistryRoot root, const QString& path, const QString& name,
                  const RegistryValue& value) override;
    bool deleteValue(RegistryRoot root, const QString& path, const QString& name) override;
    QStringList subkeyNames(RegistryRoot root, const QString& path) const override;
    QStringList valueNames(RegistryRoot root, const QString& path) const override;

    // The keys a fresh hive of this root holds: those every Windows machine has and that the
    // program opens without creating them.
    static RegistryHive startingHive(RegistryRoot root);

private:
    // Which file a cached parse came from.
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
            return a.exists == b.exists && a.device == b.device && a.inode == b.inode &&
                   a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
                   a.modified.tv_nsec == b.modified.tv_nsec &&
                   a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
        }
    };
    struct Cache {
        bool valid = false;
        FileIdentity identity;
        RegistryHive hive;
        bool damaged = false;    // parsed with bad lines and not yet repaired
        int lastError = 0;       // of the last failed read, so a failure is logged once
        bool tempsSwept = false; // leftovers of killed writers removed
    };
    enum class Load { Ok, Unreadable, Unrepaired };

    static FileIdentity identityOf(const struct stat& info);

    const RegistryHive& current(RegistryRoot root) const;
    Load load(RegistryRoot root, bool locked) const;
    bool repair(RegistryRoot root, const QByteArray& damaged, int badLines, int firstBadLine) const;
    void writeHive(RegistryRoot root) const; // the cached hive, which becomes current
    // Runs `change` on the hive as on disk under the write lock and writes the result when it
    // reports a change. Raises RegistryError when the hive cannot be read or written.
    template <typename Change> bool update(RegistryRoot root, Change change);
    void sweepTemporaryFiles(RegistryRoot root) const;

    Cache& cache(RegistryRoot root) const { return m_caches[root == RegistryRoot::LocalMachine]; }
    QString lockPath(RegistryRoot root) const;

    QString m_directory;
    mutable std::array<Cache, 2> m_caches;
};

} // namespace vantor
