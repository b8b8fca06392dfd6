#include "tunnel/crypto/mschap_v2.h"

#include <algorithm>
#include <charconv>

namespace vantor::tunnel {

namespace {

constexpr std::string_view magic1 = "Magic server to client signing constant";
constexpr std::string_view magic2 = "Pad to make it do more than one iteration";

// Decodes one UTF-8 sequence at text[pos]; a malformed one yields U+FFFD and consumes one byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, value = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, value = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xfffd;
    }
    if (pos + length > text.size()) {
        ++pos;
        return 0xfffd;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xc0) != 0x80) {
            ++pos;
            return 0xfffd;
        }
        value = (value << 6) | (byte(pos + i) & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        ++pos;
        return 0xfffd;
    }
    pos += length;
    return value;
}

void appendUtf16Le(Bytes& out, char16_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xff));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

Sha1Digest authenticatorDigest(const NtHash& passwordHash, const NtResponse& ntResponse,
                               const MsChapChallenge& peerChallenge,
                               const MsChapChallenge& authenticatorChallenge,
                               std::string_view userName) {
    NtHash hashHash = md4({passwordHash});
    const Sha1Digest first = sha1({hashHash, ntResponse, viewOf(magic1)});
    wipe(hashHash);
    const auto challenge = challengeHash(peerChallenge, authenticatorChallenge, userName);
    return sha1({first, challenge, viewOf(magic2)});
}

bool parseInt(std::string_view digits, int& out) {
    if (digits.empty())
        return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size();
}

} // namespace

NtHash ntPasswordHash(std::string_view utf8Password) {
    Bytes unicode;
    unicode.reserve(utf8Password.size() * 2);
    for (std::size_t pos = 0; pos < utf8Password.size();) {
        const char32_t c = nextCodePoint(utf8Password, pos);
        if (c >= 0x10000) {
            appendUtf16Le(unicode, static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
            appendUtf16Le(unicode, static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            appendUtf16Le(unicode, static_cast<char16_t>(c));
        }
    }
    const NtHash hash = md4({unicode});
    wipe(unicode);
    return hash;
}

std::string_view userNameWithoutDomain(std::string_view userName) {
    const auto slash = userName.rfind('\\');
    return slash == std::string_view::npos ? userName : userName.substr(slash + 1);
}

std::array<std::uint8_t, 8> challengeHash(const MsChapChallenge& peerChallenge,
                                          const MsChapChallenge& authenticatorChallenge,
                                          std::string_view userName) {
    const Sha1Digest digest =
        sha1({peerChallenge, authenticatorChallenge, viewOf(userNameWithoutDomain(userName))});
    std::array<std::uint8_t, 8> challenge;
    std::copy_n(digest.begin(), challenge.size(), challenge.begin());
    return challenge;
}

NtResponse generateNtResponse(const MsChapChallenge& authenticatorChallenge,
                              const MsChapChallenge& peerChallenge, std::string_view userName,
                              const NtHash& passwordHash) {
    const auto challenge = challengeHash(peerChallenge, authenticatorChallenge, userName);
    // The 16-byte hash, padded with zeros to 21 bytes, is three 7-byte DES keys.
    std::array<std::uint8_t, 21> keys{};
    std::copy(passwordHash.begin(), passwordHash.end(), keys.begin());
    NtResponse response;
    const std::span<const std::uint8_t> allKeys(keys);
    for (std::size_t i = 0; i < 3; ++i) {
        const DesBlock block = desEncrypt7(allKeys.subspan(7 * i).first<7>(), challenge);
        std::copy(block.begin(), block.end(), response.begin() + 8 * i);
    }
    wipe(keys);
    return response;
}

std::string generateAuthenticatorResponse(const NtHash& passwordHash, const NtResponse& ntResponse,
                                          const MsChapChallenge& peerChallenge,
                                          const MsChapChallenge& authenticatorChallenge,
                                          std::string_view userName) {
    const Sha1Digest digest = authenticatorDigest(passwordHash, ntResponse, peerChallenge,
                                                  authenticatorChallenge, userName);
    return "S=" + toHex(digest, true);
}

bool checkAuthenticatorResponse(const NtHash& passwordHash, const NtResponse& ntResponse,
                                const MsChapChallenge& peerChallenge,
                                const MsChapChallenge& authenticatorChallenge,
                                std::string_view userName, std::string_view received) {
    if (received.size() != 42 || received.substr(0, 2) != "S=")
        return false;
    const auto claimed = fromHex(received.substr(2));
    if (!claimed)
        return false;
    const Sha1Digest expected = authenticatorDigest(passwordHash, ntResponse, peerChallenge,
                                                    authenticatorChallenge, userName);
    return equalInConstantTime(*claimed, expected);
}

std::optional<MsChapSuccess> parseMsChapSuccess(std::string_view text) {
    if (text.size() < 42 || text.substr(0, 2) != "S=")
        return std::nullopt;
    MsChapSuccess success;
    success.authenticatorResponse = std::string(text.substr(0, 42));
    std::string_view rest = text.substr(42);
    if (!rest.empty()) {
        if (rest.substr(0, 3) != " M=")
            return std::nullopt;
        success.message = std::string(rest.substr(3));
    }
    return success;
}

std::optional<MsChapFailure> parseMsChapFailure(std::string_view text) {
    MsChapFailure failure;
    bool haveError = false;
    while (!text.empty()) {
        if (text.front() == ' ') {
            text.remove_prefix(1);
            continue;
        }
        if (text.substr(0, 2) == "M=") {
            // The message runs to the end and may hold spaces.
            failure.message = std::string(text.substr(2));
            break;
        }
        const auto end = text.find(' ');
        const std::string_view token = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
        if (token.size() < 2 || token[1] != '=')
            return std::nullopt;
        const std::string_view value = token.substr(2);
        switch (token[0]) {
        case 'E':
            if (!parseInt(value, failure.error))
                return std::nullopt;
            haveError = true;
            break;
        case 'R':
            if (value != "0" && value != "1")
                return std::nullopt;
            failure.retryAllowed = value == "1";
            break;
        case 'C': {
            const auto challenge = fromHex(value);
            if (!challenge || challenge->size() != 16)
                return std::nullopt;
            MsChapChallenge c;
            std::copy(challenge->begin(), challenge->end(), c.begin());
            failure.newChallenge = c;
            break;
        }
        case 'V':
            if (!parseInt(value, failure.version))
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    if (!haveError)
        return std::nullopt;
    return failure;
}

int dialErrorForMsChapFailure(int error) {
    switch (error) {
    case 647:
    case 648:
    case 649:
        return error;
    default:
        return 691;
    }
}

} // namespace vantor::tunnel
