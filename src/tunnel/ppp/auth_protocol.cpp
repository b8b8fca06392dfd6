#include "tunnel/ppp/auth_protocol.h"

#include "tunnel/ppp/ppp_frame.h"

namespace vantor::tunnel {

namespace {
constexpr std::uint8_t chapAlgorithmMd5 = 0x05;
constexpr std::uint8_t chapAlgorithmMsChapV2 = 0x81;
} // namespace

const char* authProtocolName(AuthProtocol protocol) {
    switch (protocol) {
    case AuthProtocol::None:
        return "none";
    case AuthProtocol::Pap:
        return "PAP";
    case AuthProtocol::ChapMd5:
        return "CHAP-MD5";
    case AuthProtocol::MsChapV2:
        return "MS-CHAPv2";
    }
    return "?";
}

bool AuthSet::contains(AuthProtocol protocol) const {
    switch (protocol) {
    case AuthProtocol::Pap:
        return pap;
    case AuthProtocol::ChapMd5:
        return chapMd5;
    case AuthProtocol::MsChapV2:
        return msChapV2;
    case AuthProtocol::None:
        break;
    }
    return false;
}

AuthProtocol AuthSet::strongest() const {
    const auto all = inPreferenceOrder();
    return all.empty() ? AuthProtocol::None : all.front();
}

std::vector<AuthProtocol> AuthSet::inPreferenceOrder() const {
    std::vector<AuthProtocol> order;
    if (msChapV2)
        order.push_back(AuthProtocol::MsChapV2);
    if (chapMd5)
        order.push_back(AuthProtocol::ChapMd5);
    if (pap)
        order.push_back(AuthProtocol::Pap);
    return order;
}

Bytes authOptionValue(AuthProtocol protocol) {
    Bytes value;
    switch (protocol) {
    case AuthProtocol::Pap:
        appendU16(value, ppp::Pap);
        break;
    case AuthProtocol::ChapMd5:
        appendU16(value, ppp::Chap);
        appendU8(value, chapAlgorithmMd5);
        break;
    case AuthProtocol::MsChapV2:
        appendU16(value, ppp::Chap);
        appendU8(value, chapAlgorithmMsChapV2);
        break;
    case AuthProtocol::None:
        break;
    }
    return value;
}

std::optional<AuthProtocol> authProtocolFromOption(ByteView value) {
    if (value.size() == 2 && readU16(value.data()) == ppp::Pap)
        return AuthProtocol::Pap;
    if (value.size() == 3 && readU16(value.data()) == ppp::Chap) {
        if (value[2] == chapAlgorithmMd5)
            return AuthProtocol::ChapMd5;
        if (value[2] == chapAlgorithmMsChapV2)
            return AuthProtocol::MsChapV2;
    }
    return std::nullopt;
}

} // namespace vantor::tunnel
