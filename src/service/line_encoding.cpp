/*
 * Builds encoded fields by running the decoding steps backwards: exchange passes from last to
 * first, then the Base64 rounds that the decoder undoes first.
 */
#include "service/line_encoding.h"

#include "service/base64_text.h"
#include "service/exchange_pass.h"
#include "service/line_decoding.h"

#include <QRandomGenerator>

namespace vantor {

namespace {

QString fillCharacters(int count, QRandomGenerator* filler) {
    static constexpr char16_t alphabet[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QString fill(count, u'A');
    if (filler) {
        // bounded(64) yields 0 to 63, which covers the 64 characters and leaves out the
        // terminating null.
        for (QChar& c : fill)
            c = QChar(alphabet[filler->bounded(64)]);
    }
    return fill;
}

} // namespace

QString encodeLineAddress(const QString& address, const ProtocolSettings& protocol) {
    QString text = address;
    for (auto pass = protocol.addressPasses.crbegin(); pass != protocol.addressPasses.crend();
         ++pass)
        text = encodeExchangePass(text, *pass);
    return text;
}

QString encodeCredential(const QString& password, const ProtocolSettings& protocol,
                         QRandomGenerator* filler) {
    QString text = password;
    for (qsizetype pass = protocol.credentialPasses.size() - 1; pass >= 0; --pass) {
        text = encodeExchangePass(text, protocol.credentialPasses.at(pass));
        // The decoder drops these characters before it runs this pass, so they are added after the
        // pass is encoded. Taking the count from credentialDropBeforePass keeps both directions in
        // step.
        text.prepend(fillCharacters(credentialDropBeforePass(protocol, pass), filler));
    }
    for (int i = 0; i < protocol.credentialBase64Decodes; ++i)
        text = base64Encode(text);
    return text;
}

QString encodeDialUser(const QString& user) {
    return base64Encode(base64Encode(user));
}

} // namespace vantor
