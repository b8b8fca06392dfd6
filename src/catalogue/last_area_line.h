#pragma once

#include <QString>
#include <optional>

namespace vantor {

class RegistryStore;

// The last area and line, kept under HKEY_LOCAL_MACHINE "\SOFTWARE\vantorpub" as the decimal
// texts of two item indexes: "AREACombobox2" (the area list `AreaTxt2`) and "IPCombobox2" (the
// line list `IPAddrTxt`).
namespace last_area_line {

inline constexpr QStringView key = u"\\SOFTWARE\\vantorpub";
inline constexpr QStringView areaValue = u"AREACombobox2";
inline constexpr QStringView lineValue = u"IPCombobox2";

// A stored index: a missing or empty value and "-1" give 0; any other number is returned as it
// is. The key is created when missing. Raises (a std::runtime_error) for a value that is not a
// number or not a string.
int readIndex(RegistryStore& registry, QStringView valueName);

// The stored area index only when it names one of `areaCount` areas; an index beyond them is
// stale and counts as missing (0).
int readAreaIndex(RegistryStore& registry, int areaCount);

// Writes both indexes (-1 for no selection). Raises when the key cannot be written.
void store(RegistryStore& registry, int areaIndex, int lineIndex);

} // namespace last_area_line

} // namespace vantor
