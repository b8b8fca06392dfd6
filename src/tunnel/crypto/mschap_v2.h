#pragma once

#include "tunnel/crypto/crypto.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantor::tunnel {

// Microsoft CHAP version 2 (RFC 2759). Both roles work from the NT password hash, so a server
// keeps that hash and never the clear password.
using NtHash = std::array<std::uint8_t, 16>;
using MsChapChallenge = std::array<std::uint8_t, 16>;
using NtResponse = std::array<std::uint8_t, 24>;

// MD4 of the password as UTF-16LE; the password is given as UTF-8 (a malformed sequence counts
// as U+FFFD, the way a UTF-16 conversion would replace it).
NtHash ntPasswordHash(std::string_view utf8Password);

// The part of a user name that goes into the challenge hash: a leading "DOMAIN\" is left out.
std::string_view userNameWithoutDomain(std::string_view userName);

std::array<std::uint8_t, 8> challengeHash(const MsChapChallenge& peerChallenge,
                                          const MsChapChallenge& authenticatorChallenge,
                                          std::string_view userName);

NtResponse generateNtResponse(const MsChapChallenge& authenticatorChallenge,
                              const MsChapChallenge& peerChallenge, std::string_view userName,
                              const NtHash& passwordHash);

// "S=" and 40 upper-case hexadecimal digits, as the server sends it in its Success message.
std::string generateAuthenticatorResponse(const NtHash& passwordHash, const NtResponse& ntResponse,
                                          const MsChapChallenge& peerChallenge,
                                          const MsChapChallenge& authenticatorChallenge,
                                          std::string_view userName);

// Whether the server's "S=..." proves it knows the password (digits compared in either case).
bool checkAuthenticatorResponse(const NtHash& passwordHash, const NtResponse& ntResponse,
                                const MsChapChallenge& peerChallenge,
                                const MsChapChallenge& authenticatorChallenge,
                                std::string_view userName, std::string_view received);

// The text of a Success packet: "S=<40 digits>" optionally followed by " M=<message>".
struct MsChapSuccess {
    std::string authenticatorResponse; // "S=..." exactly as received
    std::string message;
};
std::optional<MsChapSuccess> parseMsChapSuccess(std::string_view text);

// The text of a Failure packet: "E=eeeeeeeeee R=r C=cccc...cccc V=vvvvvvvvvv M=<msg>".
struct MsChapFailure {
    int error = 0;
    bool retryAllowed = false;
    std::optional<MsChapChallenge> newChallenge;
    int version = 0;
    std::string message;
};
std::optional<MsChapFailure> parseMsChapFailure(std::string_view text);

// The dial error a Failure's E= code gives: the account restrictions 647 (disabled), 648
// (password expired) and 649 (no dial-in permission) keep their own code; everything else,
// 691 included, is a refused authentication, 691.
int dialErrorForMsChapFailure(int error);

} // namespace vantor::tunnel
