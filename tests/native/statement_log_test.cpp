// Reading the stand-in's statement log as the tests do: the escapes its
// writer uses come back as the bytes the server received.
#include "tests/support/statement_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One logged text and the bytes it must unescape to; name becomes the test's suffix, so it must be
// unique and usable as an identifier.
struct UnescapeCase {
  const char* name;
  std::string logged, text;
};

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, GivesTheBytesBack) { EXPECT_EQ(GetParam().text, statement_log::Unescape(GetParam().logged)); }

// Doubled backslashes, \t, \r, \n and \x with two hex digits in either case are decoded, \x00 too,
// which is why that case builds a three-byte string; malformed escapes stay as written.
INSTANTIATE_TEST_SUITE_P(
    StatementLog, UnescapeTest,
    ::testing::Values(UnescapeCase{"PathWithBackslashes", R"(backup database ZAVAZ to disk='D:\\t\\x\\n')",
                                   R"(backup database ZAVAZ to disk='D:\t\x\n')"},
                      UnescapeCase{"TabCrLf", R"(a\tb\r\nc)", "a\tb\r\nc"},
                      UnescapeCase{"ControlBytesInHex", R"(\x01\x1F\x7f)", std::string("\x01\x1F\x7F")},
                      UnescapeCase{"ZeroByte", R"(a\x00b)", std::string("a\0b", 3)},
                      // Not the writer's: kept as written.
                      UnescapeCase{"UnpairedSurrogateNote", R"(\uD800)", R"(\uD800)"},
                      UnescapeCase{"HexEscapeCutShort", R"(a\x4)", R"(a\x4)"},
                      UnescapeCase{"HexEscapeWithoutDigits", R"(\xZZ)", R"(\xZZ)"},
                      UnescapeCase{"BackslashAtTheEnd", "a\\", "a\\"}),
    [](const ::testing::TestParamInfo<UnescapeCase>& info) { return std::string(info.param.name); });

TEST(StatementLogLine, SplitsTheFiveFieldsAndUnescapesOnlyTheText) {
  // Five tab-separated fields: time, connection number, kind, outcome and text; only the text is
  // unescaped, its doubled backslash becoming one and its \t a tab.
  const statement_log::Line l =
      statement_log::ParseLine("2026-12-13T10:25:31.123\t7\tbatch\terror 3201,3013\tselect 'a\\\\b'\\tx");
  EXPECT_EQ("2026-12-13T10:25:31.123", l.time);
  EXPECT_EQ(7, l.conn);
  EXPECT_EQ("batch", l.kind);
  EXPECT_EQ("error 3201,3013", l.outcome);
  EXPECT_EQ("select 'a\\b'\tx", l.text);
}

TEST(StatementLogLine, EmptyTextAndEveryLineOfALog) {
  // The final newline adds no empty line, and an empty last field gives empty text.
  const auto lines = statement_log::Parse("t1\t1\tlogin\tok\tsa@master\nt2\t1\tdisconnect\tok\t\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("sa@master", lines[0].text);
  EXPECT_EQ("disconnect", lines[1].kind);
  EXPECT_EQ("", lines[1].text);
}

}  // namespace
