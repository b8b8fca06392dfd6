// The line catalogue as the account service sends it: the INI-style text, the look-ups the
// windows make with the names it holds, and every line value cut into its fields and decoded
// into a line address with the demo protocol values.
#include "catalogue/catalogue_text.h"
#include "service/line_decoding.h"

#include <cstdlib>

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Catalogue catalogue = Catalogue::parse(text);
    ProtocolSettings protocol;
    protocol.addressPasses = {7, 5, 3};
    for (qsizetype index = 0; index < catalogue.sections().size(); ++index) {
        const CatalogueArea& area = catalogue.sections()[index];
        if (catalogue.areaIndex(area.name) < 0)
            std::abort(); // every listed area can be found by its name
        static_cast<void>(catalogue.lineNames(area.name));
        for (const CatalogueLine& line : area.lines) {
            static_cast<void>(catalogue.valueIn(index, line.name));
            const LineValue value = lineValue(line.value);
            static_cast<void>(decodeLineAddress(value.encodedAddress, protocol));
        }
    }
    return 0;
}
