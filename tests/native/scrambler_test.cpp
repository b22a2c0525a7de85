#include "config/scrambler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

TEST(ScramblerTest, KeystreamRecurrencesOnAnUnmixedTable) {
  unsigned char identity[256];
  for (int s = 0; s < 256; ++s) identity[s] = static_cast<unsigned char>(s);
  EXPECT_EQ(KeystreamFromState(identity, 3), std::string("\x02\x08\x0C"));
}

// Values computed with the position-counted recurrences (1..256), independently
// of the slot-counted code under test.
TEST(ScramblerTest, KnownStoredValues) {
  struct Case {
    const char* plain;
    const char* stored;
  } cases[] = {
      {"plumcart48203957", "3E,47,BA,83,AA,54,FA,79,FE,D3,1C,74,8E,81,90,4C,"},
      {"sa", "3D,4A,"},
      {"密码", "8D,F7,0D,05,"},  // GBK bytes C3 DC C2 EB
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scramble(c.plain, ScramblerKey), c.stored) << c.plain;
    EXPECT_EQ(Unscramble(c.stored, ScramblerKey), c.plain) << c.stored;
  }
}

TEST(ScramblerTest, KeyTableRepeatsAndCutsTheKey) {
  const std::string plain = "plumcart48203957";
  EXPECT_EQ(Scramble(plain, "A"), Scramble(plain, "AAAAAAA"));
  const std::string long256(256, 'k');
  EXPECT_EQ(Scramble(plain, long256 + "tail"), Scramble(plain, long256));
  EXPECT_NE(Scramble(plain, "RQMW"), Scramble(plain, ScramblerKey));
  // An empty key is a table of zeros, not an error.
  EXPECT_EQ(Unscramble(Scramble(plain, ""), ""), plain);
}

// Each odd piece decodes to the byte of a canonical upper-case pair.
TEST(ScramblerTest, PieceValuesOfOddInput) {
  struct Case {
    const char* piece;
    const char* same_as;
  } cases[] = {
      {"0A", "0A"},
      {"0a", "0A"},
      {"ff", "FF"},
      {"7", "07"},
      {"G1", "E1"},
      {"1G", "0E"},
      {"GG", "DE"},
      {"G", "FE"},
      {"\xB0"
       "a",
       "DE"},  // the byte after a lead byte is not upper-cased
      {"\xB0"
       "A",
       "EA"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Unscramble(c.piece, ScramblerKey), Unscramble(c.same_as, ScramblerKey)) << c.piece;
}

TEST(ScramblerTest, CommasAndCaseOfTheStoredValueDoNotMatter) {
  const std::string stored = Scramble("plumcart48203957", ScramblerKey);
  std::string lower, noCommas, doubled;
  for (char c : stored) {
    lower += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    if (c != ',') noCommas += c;
    doubled += c;
    if (c == ',') doubled += ',';
  }
  const std::string misplaced = "," + noCommas.substr(0, 3) + "," + noCommas.substr(3);
  for (const std::string& variant : {lower, noCommas, doubled, misplaced})
    EXPECT_EQ(Unscramble(variant, ScramblerKey), "plumcart48203957") << variant;
}

TEST(ScramblerTest, BlankInsideTheValueShiftsThePairing) {
  // "0A 1B" pairs as "0A", " 1", "B": 10, 16*(-2)+1 = 225, 11.
  EXPECT_EQ(Unscramble("0A, 1B", ScramblerKey), Unscramble("0AE10B", ScramblerKey));
  EXPECT_NE(Unscramble("0A, 1B", ScramblerKey), Unscramble("0A1B", ScramblerKey));
}

TEST(ScramblerTest, DecodingStopsAtTheFirstZeroByte) {
  const std::string stored = Scramble("abc", ScramblerKey);
  // Flip the second byte so that it decodes to 0: its stored value becomes
  // the keystream byte itself, i.e. stored XOR 'b'.
  const int second = std::stoi(stored.substr(3, 2), nullptr, 16) ^ 'b';
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", second);
  const std::string altered = stored.substr(0, 3) + hex + stored.substr(5);
  EXPECT_EQ(Unscramble(altered, ScramblerKey), "a");
  // A zero first byte gives the empty text.
  const int first = std::stoi(stored.substr(0, 2), nullptr, 16) ^ 'a';
  std::snprintf(hex, sizeof hex, "%02X", first);
  EXPECT_EQ(Unscramble(std::string(hex) + stored.substr(2), ScramblerKey), "");
}

TEST(ScramblerTest, RoundTripOfRandomTexts) {
  std::mt19937 rng(20151229);
  std::uniform_int_distribution<int> byte(1, 255), length(0, 300);
  for (int round = 0; round < 500; ++round) {
    std::string plain(length(rng), ' ');
    for (char& c : plain) c = static_cast<char>(byte(rng));
    const std::string stored = Scramble(plain, ScramblerKey);
    ASSERT_EQ(stored.size(), 3 * plain.size());
    if (!plain.empty()) {
      ASSERT_EQ(stored.back(), ',');
    }
    ASSERT_EQ(Scramble(plain, ScramblerKey), stored);
    ASSERT_EQ(Unscramble(stored, ScramblerKey), plain);
  }
}

}  // namespace
