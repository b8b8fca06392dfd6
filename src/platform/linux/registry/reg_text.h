#pragma once

#include "platform/linux/registry/registry_hive.h"

#include <QByteArray>
#include <QString>

namespace vantor {

// The .reg text of one root, as the Windows registry editor exports and imports it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\vantorpub]
//   "name"="text with \\ and \" escaped"
//   "count"=dword:0000000a
//   @="the default value"
//
// Strings that a line cannot hold (control characters, unpaired surrogates) are written as
// hex(1): UTF-16LE bytes with the terminating 00,00.

QString registryRootName(RegistryRoot root); // "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"

struct RegParseResult {
    RegistryHive hive;    // everything that could be read
    int badLines = 0;     // lines that are not valid .reg lines of this root
    int firstBadLine = 0; // 1-based, 0 when none
};

// Reads UTF-8 (with or without BOM) or UTF-16LE with BOM; CRLF or LF line ends; comments,
// key and value deletions, hex(N) values with continuation lines. A bad line is skipped and
// counted; the values after a bad section line are skipped and counted too.
RegParseResult parseRegText(const QByteArray& bytes, RegistryRoot root);

// UTF-8 with LF line ends, keys in hive order.
QByteArray formatRegText(const RegistryHive& hive, RegistryRoot root);

} // namespace vantor
