#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace vantor {

// The two registry roots the program uses.
enum class RegistryRoot { CurrentUser, LocalMachine };

// The value types the program reads and writes: REG_SZ and REG_DWORD.
enum class RegistryType { String, DWord };

struct RegistryValue {
    RegistryType type = RegistryType::String;
    QString text;             // REG_SZ
    std::uint32_t number = 0; // REG_DWORD

    static RegistryValue string(const QString& s) { return {RegistryType::String, s, 0}; }
    static RegistryValue dword(std::uint32_t n) { return {RegistryType::DWord, {}, n}; }
    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// Raised for a read of a value of another type and for a write that has no key to go to.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Port: the machine's registry, keys addressed by a full path below a root. Paths are
// backslash-separated without a leading backslash ("SOFTWARE\\vantorpub"); the empty path is the
// root itself. Key and value names compare case-insensitively and keep the case they were created
// with. The empty value name is the key's default value.
class RegistryStore {
public:
    virtual ~RegistryStore() = default;

    virtual bool keyExists(RegistryRoot root, const QString& path) const = 0;
    // Creates the key and its missing parents; false when it cannot.
    virtual bool createKey(RegistryRoot root, const QString& path) = 0;
    // Deletes the key with everything below it; false when it did not exist.
    virtual bool deleteKey(RegistryRoot root, const QString& path) = 0;

    virtual std::optional<RegistryValue> value(RegistryRoot root, const QString& path,
                                               const QString& name) const = 0;
    // Raises RegistryError when the key does not exist or the write cannot be made durable.
    virtual void setValue(RegistryRoot root, const QString& path, const QString& name,
                          const RegistryValue& value) = 0;
    virtual bool deleteValue(RegistryRoot root, const QString& path, const QString& name) = 0;

    virtual QStringList subkeyNames(RegistryRoot root, const QString& path) const = 0;
    virtual QStringList valueNames(RegistryRoot root, const QString& path) const = 0;
};

} // namespace vantor
