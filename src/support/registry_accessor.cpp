#include "support/registry_accessor.h"

namespace vantor {

namespace {

const QChar separator = QLatin1Char('\\');

// The open key is the open key itself or one of the keys below it.
bool isAtOrBelow(const QString& key, const QString& ancestor) {
    if (ancestor.isEmpty())
        return true;
    if (key.compare(ancestor, Qt::CaseInsensitive) == 0)
        return true;
    return key.size() > ancestor.size() && key.at(ancestor.size()) == separator &&
           key.startsWith(ancestor, Qt::CaseInsensitive);
}

[[noreturn]] void raiseWrongType(const QString& name) {
    throw RegistryError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString());
}

} // namespace

RegistryAccessor::RegistryAccessor(RegistryStore& store, RegistryRoot root)
    : m_store(store), m_root(root) {}

void RegistryAccessor::setRoot(RegistryRoot root) {
    closeKey();
    m_root = root;
}

QString RegistryAccessor::resolve(const QString& path) const {
    QStringList parts;
    if (!path.startsWith(separator) && m_open)
        parts = m_open->split(separator, Qt::SkipEmptyParts);
    parts += path.split(separator, Qt::SkipEmptyParts);
    return parts.join(separator);
}

bool RegistryAccessor::openKey(const QString& path, bool create) {
    const QString full = resolve(path);
    closeKey();
    const bool opened =
        m_store.keyExists(m_root, full) || (create && m_store.createKey(m_root, full));
    if (opened)
        m_open = full;
    return opened;
}

void RegistryAccessor::closeKey() {
    m_open.reset();
}

bool RegistryAccessor::keyExists(const QString& path) const {
    return m_store.keyExists(m_root, resolve(path));
}

bool RegistryAccessor::deleteKey(const QString& path) {
    const QString full = resolve(path);
    if (full.isEmpty())
        return false; // the root itself stays
    if (!m_store.deleteKey(m_root, full))
        return false;
    // A deleted key can no longer be written; forget it rather than keep a dangling handle.
    if (m_open && isAtOrBelow(*m_open, full))
        closeKey();
    return true;
}

bool RegistryAccessor::hasSubkeys() const {
    return !subkeyNames().isEmpty();
}

QStringList RegistryAccessor::subkeyNames() const {
    return m_open ? m_store.subkeyNames(m_root, *m_open) : QStringList();
}

QStringList RegistryAccessor::valueNames() const {
    return m_open ? m_store.valueNames(m_root, *m_open) : QStringList();
}

bool RegistryAccessor::valueExists(const QString& name) const {
    return value(name).has_value();
}

std::optional<RegistryValue> RegistryAccessor::value(const QString& name) const {
    if (!m_open)
        return std::nullopt;
    return m_store.value(m_root, *m_open, name);
}

QString RegistryAccessor::readString(const QString& name) const {
    const auto stored = value(name);
    if (!stored)
        return QString();
    if (stored->type != RegistryType::String)
        raiseWrongType(name);
    return stored->text;
}

bool RegistryAccessor::readBool(const QString& name) const {
    return readInteger(name) != 0;
}

std::int32_t RegistryAccessor::readInteger(const QString& name) const {
    const auto stored = value(name);
    if (!stored)
        return 0;
    if (stored->type != RegistryType::DWord)
        raiseWrongType(name);
    return static_cast<std::int32_t>(stored->number);
}

void RegistryAccessor::writeString(const QString& name, const QString& text) {
    write(name, RegistryValue::string(text));
}

void RegistryAccessor::writeBool(const QString& name, bool flag) {
    write(name, RegistryValue::dword(flag ? 1 : 0));
}

void RegistryAccessor::writeInteger(const QString& name, std::int32_t number) {
    write(name, RegistryValue::dword(static_cast<std::uint32_t>(number)));
}

bool RegistryAccessor::deleteValue(const QString& name) {
    return m_open && m_store.deleteValue(m_root, *m_open, name);
}

void RegistryAccessor::write(const QString& name, const RegistryValue& value) {
    if (!m_open)
        throw RegistryError(
            QStringLiteral("Failed to set data for '%1': no key is open").arg(name).toStdString());
    m_store.setValue(m_root, *m_open, name, value);
}

} // namespace vantor
