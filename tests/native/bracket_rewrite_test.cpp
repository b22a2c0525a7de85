// The bracket rewrite ExecuteSql applies, and the protection that lets a
// statement through it unchanged.
#include "connection/bracket_rewrite.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

TEST(BracketRewriteTest, BracketRewrite) {
  struct Case {
    std::string in;
    char quote;
    std::string out;
  } cases[] = {
      {"select [name] from x", '"', "select \"name\" from x"},
      {"select [name] from x", ' ', "select  name  from x"},
      {"[[a]]", '"', "[a]"},
      {"[[[", '"', "[\""},
      {"'[a]' [b]", '"', "'[a]' \"b\""},
      {"'it''s [x]' [y]", '"', "'it''s [x]' \"y\""},
      {"''[a]", '"', "''\"a\""},    // a pair of quotes does not open a literal
      {"'''[a]'", '"', "'''[a]'"},  // three quotes: inside
      {"'unclosed [a]", '"', "'unclosed [a]"},
      {"\xB0\x5B", '"', "\xB0\x5B"},  // second byte of a character is no bracket
      {"\xB0\x5D[a]", '"', "\xB0\x5D\"a\""},
      {"\xB0\x27[a]", '"', "\xB0\x27\"a\""},  // nor a quote
      {"'\xB0\x27' [a]", '"', "'\xB0\x27' \"a\""},
      {"x\xB0", '"', "x\xB0"},
      {"", '"', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteBrackets(c.in, c.quote), c.out) << c.in;
}

// Whatever the text, the rewrite of its protected form gives it back: the
// pieces are those that change the scanner's reading (quotes, brackets, a
// double-byte character whose second byte looks like either, a lone lead
// byte at the end).
TEST(BracketRewriteTest, ProtectedTextComesThroughTheRewriteAsWritten) {
  const char* const pieces[] = {"a",  " ",        "'",        "''",       "[",        "]",  "[[",
                                "]]", "\xB0\x5B", "\xB0\x5D", "\xB0\x27", "\xC4\xEA", "\"", "x"};
  std::mt19937 rng(22);
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    if (round % 7 == 0) text += '\xB0';
    const std::string protectedText = ProtectFromBracketRewrite(text);
    for (char quote : {'"', ' '})
      ASSERT_EQ(RewriteBrackets(protectedText, quote), text) << "protected: " << protectedText;
  }
}

TEST(BracketRewriteTest, ProtectionDoublesBracketsOutsideLiteralsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"[a]", "[[a]]"},
      {"[[", "[[[["},
      {"'[a]' [b]", "'[a]' [[b]]"},
      {"''[a]", "''[[a]]"},
      {"\xB0\x5B[", "\xB0\x5B[["},
      {"x\xB0", "x\xB0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProtectFromBracketRewrite(c.in), c.out) << c.in;
}

}  // namespace
