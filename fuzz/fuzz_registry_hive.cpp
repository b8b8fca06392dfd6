// A registry hive file as the file registry reads it: .reg text in any of the encodings it
// takes, from either root. What was read must be written in a form that reads back the same,
// without a bad line, since the registry rewrites damaged hives with what it could read.
#include "platform/linux/registry/reg_text.h"

#include <cstdlib>

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const RegistryRoot root =
        (data[0] & 1) != 0 ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    const RegParseResult parsed = parseRegText(bytes, root);
    const QByteArray written = formatRegText(parsed.hive, root);
    const RegParseResult again = parseRegText(written, root);
    if (again.badLines != 0 || formatRegText(again.hive, root) != written)
        std::abort();
    return 0;
}
