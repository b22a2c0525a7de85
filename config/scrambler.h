// The stored form of the password: a keyed byte stream of the RC4 family with
// its own index arithmetic, written as "HH," per byte.
#pragma once

#include <cstddef>
#include <string>

extern const char ScramblerKey[];  // "RQMV"

std::string Scramble(const std::string& plain, const std::string& key);
std::string Unscramble(const std::string& scrambled, const std::string& key);

// The first n keystream bytes that a given state table yields, before any key
// is mixed in. Exposed so the recurrences can be checked on their own.
std::string KeystreamFromState(const unsigned char (&state)[256], std::size_t n);
