// PRELOGIN and LOGIN7.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace standin {

struct Prelogin {
  uint8_t encryption = 2;
  std::string instance;
  bool has_mars = false;
  uint8_t mars = 0;
};

// Parses a client PRELOGIN payload; nullopt when the option table is broken.
std::optional<Prelogin> parse_prelogin(const std::string& payload);
// Our answer: version 16.0, no encryption, no MARS.
std::string build_prelogin_reply();

struct Login7 {
  uint32_t tds_version = 0;
  uint32_t packet_size = 4096;
  std::string host, user, password, app, server, library, language, database;
};

// Parses a LOGIN7 payload (strings as UTF-8, password decoded); nullopt when
// the fixed part or any offset/length is out of bounds.
std::optional<Login7> parse_login7(const std::string& payload);

// The password scrambling of LOGIN7, both ways (used by tests too).
std::string scramble_password(const std::string& ucs2);
std::string unscramble_password(const std::string& wire);

// Version we answer with: the client's one when we know it, else 7.4.
uint32_t answer_tds_version(uint32_t client);

}  // namespace standin
