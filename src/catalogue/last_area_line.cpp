/*
 * Keeps two list indexes as decimal texts in the registry, opening the key anew for each read or
 * store and turning an absent index into 0.
 */
#include "catalogue/last_area_line.h"

#include "support/registry_store.h"
#include "support/strings4.h"

#include <stdexcept>

namespace vantor::last_area_line {

namespace {

void openKey(strings4& reg) {
    reg.setRoot(RegistryRoot::LocalMachine);
    reg.openKey(key.toString(), true);
}

} // namespace

int readIndex(RegistryStore& registry, QStringView valueName) {
    strings4 reg(registry);
    openKey(reg);
    reg.setValueName(valueName.toString());
    const QString text = reg.readString(false);
    if (text.isEmpty() || text == QLatin1String("-1"))
        return 0;
    // toInt() also refuses a number too large for an int, so such a text raises as well.
    bool ok = false;
    const int index = text.toInt(&ok, 10);
    if (!ok)
        throw std::runtime_error("stored " + valueName.toString().toStdString() +
                                 " is not a number");
    return index;
}

// With 5 areas a stored 4 is kept, while 5 or -3 gives 0. Text that is not a number still raises
// from readIndex().
int readAreaIndex(RegistryStore& registry, int areaCount) {
    const int index = readIndex(registry, areaValue);
    return index >= 0 && index < areaCount ? index : 0;
}

void store(RegistryStore& registry, int areaIndex, int lineIndex) {
    strings4 reg(registry);
    openKey(reg);
    // Each name has to be set just before its write, because writeString() is given only the text.
    reg.setValueName(areaValue.toString());
    reg.writeString(QString::number(areaIndex));
    reg.setValueName(lineValue.toString());
    reg.writeString(QString::number(lineIndex));
}

} // namespace vantor::last_area_line
