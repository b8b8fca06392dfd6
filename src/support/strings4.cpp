/*
 * Reads and writes registry values through f_reg and lists subkeys straight from f_store. Paths
 * given to openKey, deleteKey and keyExists are placed below f_prekey. Value reads and writes use
 * f_name within the key f_reg has open, so openKey comes before them.
 */
#include "support/strings4.h"

namespace vantor {

namespace {

const QString backslash = QStringLiteral("\\");

// Deeper than any real registry allows; stops a broken store from walking forever.
constexpr int maxWalkDepth = 512;

QString withoutLeadingBackslash(const QString& path) {
    return path.startsWith(QLatin1Char('\\')) ? path.mid(1) : path;
}

// Appends depth-first, each parent before its children, and returns quietly at the depth limit, so
// a very deep tree gives a partial list.
void walk(const RegistryStore& store, RegistryRoot root, const QString& path, int depth,
          QStringList& paths) {
    if (depth >= maxWalkDepth)
        return;
    const QStringList names = store.subkeyNames(root, path);
    for (const QString& name : names) {
        const QString child = path.isEmpty() ? name : path + backslash + name;
        paths << child;
        walk(store, root, child, depth + 1, paths);
    }
}

} // namespace

strings4::strings4(RegistryStore& store)
    : f_store(store), f_reg(store, RegistryRoot::CurrentUser) {}

void strings4::setRoot(RegistryRoot root) {
    f_reg.setRoot(root);
    f_root = root;
}

// With prefix "Software", both "App" and "\App" give "Software\App"; an empty path gives the
// prefix itself.
QString strings4::below(const QString& path) const {
    const QString key = withoutLeadingBackslash(path);
    return key.isEmpty() ? f_prekey : f_prekey + backslash + key;
}

void strings4::openKey(const QString& path, bool create) {
    f_reg.closeKey();
    // Recorded without looking at the outcome of the open, so fullKey names the key last asked
    // for.
    f_key = withoutLeadingBackslash(path);
    // With the usual empty prefix the path becomes "\path": taken from the root.
    f_reg.openKey(path.isEmpty() ? f_prekey : f_prekey + backslash + f_key, create);
}

QString strings4::fullKey() const {
    return f_key.isEmpty() ? f_prekey : f_prekey + backslash + f_key;
}

QString strings4::readString(bool store) {
    QString text;
    // An empty name skips the existence test and is read directly. A missing named value gives an
    // empty text, which with store also empties the value.
    if (f_name.isEmpty() || f_reg.valueExists(f_name))
        text = f_reg.readString(f_name);
    return keep(text, store);
}

bool strings4::readFlag() const {
    return f_reg.readBool(f_name);
}

std::int32_t strings4::readInteger() const {
    return f_reg.readInteger(f_name);
}

QDateTime strings4::readDateTime() const {
    if (!f_reg.valueExists(f_name))
        return QDateTime();
    return QDateTime::fromString(f_reg.readString(f_name), Qt::ISODateWithMs);
}

void strings4::writeString(const QString& text) {
    f_reg.writeString(f_name, text);
}

void strings4::writeFlag(bool flag) {
    f_reg.writeBool(f_name, flag);
}

void strings4::writeInteger(std::int32_t number) {
    f_reg.writeInteger(f_name, number);
}

void strings4::writeDateTime(const QDateTime& when) {
    // Converting to a fixed offset makes the text carry it, such as "+02:00". A local time would
    // be written without one and read back as another moment in a different time zone.
    f_reg.writeString(f_name,
                      when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

bool strings4::deleteKey(const QString& path) {
    // Without this check an empty path would resolve to f_prekey itself and ask for the whole
    // prefix key to be deleted.
    if (withoutLeadingBackslash(path).isEmpty())
        return false;
    return f_reg.deleteKey(backslash + below(path));
}

bool strings4::keyExists(const QString& path) const {
    return f_reg.keyExists(backslash + below(path));
}

// Uses the given root and start alone, ignoring f_prekey and the open key. Results are added to
// what paths already holds, and start itself is not listed.
void strings4::walkSubkeys(RegistryRoot root, const QString& start, QStringList& paths) const {
    walk(f_store, root, withoutLeadingBackslash(start), 0, paths);
}

} // namespace vantor
