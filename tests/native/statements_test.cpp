/*
 * Checks the backup and restore statement texts, first as built and then as RewriteBrackets turns
 * them into what the server receives. Fixed tables pin down which database names go bare and which
 * go as one bracket-delimited identifier with ] doubled, and that single quotes in the file
 * literal are doubled while brackets there are kept. A seeded random run then builds names,
 * folders and paths from awkward pieces and parses each result back with statement_reader,
 * requiring one identifier and one literal that match the input.
 */
#include "backup/statements.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "connection/bracket_rewrite.h"
#include "tests/support/statement_reader.h"

namespace {

using statement_reader::ExpectedIdentifier;
using statement_reader::ParseBackup;
using statement_reader::ParseRestore;

// Time text that BackupStatement places between the folder and the fixed file suffix; the tables
// below write % where it goes.
const char kTime[] = "2015年12月29日10时25分31秒";

TEST(StatementsTest, PlainNamesGoOutAsTheyAre) {
  // The folder is joined to the time with no separator, so it must end in a backslash; an empty
  // folder gives a bare file name.
  EXPECT_EQ(BackupStatement("ZAVAZ", "D:\\", kTime),
            "backup database ZAVAZ to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'");
  EXPECT_EQ(BackupStatement("数据库_1", "", "2015年12月29日"),
            "backup database 数据库_1 to disk='2015年12月29日Zelvar备份'");
  // Restore takes the path whole and writes its keywords in upper case, unlike backup.
  EXPECT_EQ(RestoreStatement("ZAVAZ", "D:\\2015年12月29日Zelvar备份"),
            "RESTORE DATABASE ZAVAZ FROM disk='D:\\2015年12月29日Zelvar备份'");
  // An empty name stays empty: the server refuses the statement.
  EXPECT_EQ(BackupStatement("", "D:\\", kTime), "backup database  to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'");
  EXPECT_EQ(RestoreStatement("", "D:\\x"), "RESTORE DATABASE  FROM disk='D:\\x'");
}

// What ExecuteSql sends (after its bracket rewrite) for names and files that a
// plain concatenation would break.
TEST(StatementsTest, ServerTextForAwkwardNamesAndFiles) {
  // Name, folder and expected server text: "a]b" becomes [a]]b], "[x y]" passes as an already
  // delimited name, while "[a]b]" is not one and is delimited whole with each ] doubled.
  struct Case {
    std::string database, folder, sent;
  } cases[] = {
      {"[x y]", "D:\\", "backup database [x y] to disk='D:\\%Zelvar备份'"},
      {"x y", "D:\\", "backup database [x y] to disk='D:\\%Zelvar备份'"},
      {"a]b", "D:\\", "backup database [a]]b] to disk='D:\\%Zelvar备份'"},
      {"[a]b]", "D:\\", "backup database [[a]]b]]] to disk='D:\\%Zelvar备份'"},
      {"x; drop database y --", "D:\\", "backup database [x; drop database y --] to disk='D:\\%Zelvar备份'"},
      {"it's", "D:\\", "backup database [it's] to disk='D:\\%Zelvar备份'"},
      {"1abc", "D:\\", "backup database [1abc] to disk='D:\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\it's\\", "backup database ZAVAZ to disk='D:\\it''s\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\[1]\\", "backup database ZAVAZ to disk='D:\\[1]\\%Zelvar备份'"},
      {"[x'y]", "D:\\[1]\\", "backup database [x'y] to disk='D:\\[1]\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\x'; drop database y --", "backup database ZAVAZ to disk='D:\\x''; drop database y --%Zelvar备份'"},
      // A byte of 0x80 or above that cannot start a character before the end.
      {"a\xB0", "D:\\\xB0", "backup database [a] to disk='D:\\%Zelvar备份'"},
      {"a\x80]", "D:\\\x80'", "backup database [a]]] to disk='D:\\''%Zelvar备份'"},
  };
  for (const auto& c : cases) {
    std::string expected = c.sent;
    // Puts kTime where the table has %.
    expected.replace(expected.find('%'), 1, kTime);
    EXPECT_EQ(RewriteBrackets(BackupStatement(c.database, c.folder, kTime), '"'), expected)
        << c.database << " | " << c.folder;
  }
  // The quote is doubled and the brackets kept in the literal, the trailing 0xB0 byte is dropped,
  // and the hyphenated name is delimited.
  EXPECT_EQ(RewriteBrackets(RestoreStatement("x-y", "D:\\o'neil[2]\xB0"), '"'),
            "RESTORE DATABASE [x-y] FROM disk='D:\\o''neil[2]'");
}

// Which names the server can read bare, and which must go as one delimited
// identifier, family by family.
TEST(StatementsTest, NamesTheServerCannotReadBareGoDelimited) {
  // Database name and how it must appear in both statements.
  struct Case {
    std::string database, sent;
  } cases[] = {
      // Regular identifiers, byte for byte as typed.
      {"ZAVAZ", "ZAVAZ"},
      {"Sales_2024", "Sales_2024"},
      {"销售库", "销售库"},
      {"_x", "_x"},
      {"a@b#c$1", "a@b#c$1"},
      {"Orders", "Orders"},  // keywords only as whole names
      {"Filed", "Filed"},
      {"库File", "库File"},
      {"\x81\x40\xA0\xFE", "\x81\x40\xA0\xFE"},  // Chinese characters at the edges of GBK's areas
      {"\xAA\x40\xFE\x4F\xF7\xFE\xD7\xF9", "\xAA\x40\xFE\x4F\xF7\xFE\xD7\xF9"},
      // Variables and temporary objects.
      {"@x", "[@x]"},
      {"@@version", "[@@version]"},
      {"#tmp", "[#tmp]"},
      {"##g", "[##g]"},
      // Reserved keywords, in any case.
      {"Order", "[Order]"},
      {"ORDER", "[ORDER]"},
      {"order", "[order]"},
      {"File", "[File]"},
      {"Plan", "[Plan]"},
      {"Key", "[Key]"},
      {"User", "[User]"},
      {"uSeR", "[uSeR]"},
      {"Current_User", "[Current_User]"},
      {"identity_insert", "[identity_insert]"},
      {"Semanticsimilaritydetailstable", "[Semanticsimilaritydetailstable]"},
      {"Database", "[Database]"},
      {"WRITETEXT", "[WRITETEXT]"},
      {"add", "[add]"},
      // Double-byte characters that are no letter or digit.
      {"（测试）", "[（测试）]"},
      {"测试，库", "[测试，库]"},
      {"销售\xA1\xA1库", "[销售\xA1\xA1库]"},  // full-width space
      {"库、", "[库、]"},
      {"★", "[★]"},
      {"库\xA9\xA4", "[库\xA9\xA4]"},  // box drawing
      {"\xAA\xA1", "[\xAA\xA1]"},      // user-defined areas
      {"\xF8\xA1", "[\xF8\xA1]"},
      {"\xA1\x40", "[\xA1\x40]"},
      {"\xD7\xFA", "[\xD7\xFA]"},      // undefined
      {"\xFE\x50", "[\xFE\x50]"},      // radicals
      {"库\x81\x7F", "[库\x81\x7F]"},  // no GBK pair
      {"库\x80x", "[库\x80x]"},
  };
  for (const auto& c : cases) {
    // Each name is checked in both statements, so backup and restore must delimit it the same way.
    EXPECT_EQ(RewriteBrackets(BackupStatement(c.database, "D:\\", kTime), '"'),
              "backup database " + c.sent + " to disk='D:\\" + kTime + "Zelvar备份'")
        << c.database;
    EXPECT_EQ(RewriteBrackets(RestoreStatement(c.database, "D:\\x"), '"'),
              "RESTORE DATABASE " + c.sent + " FROM disk='D:\\x'")
        << c.database;
  }
}

// Pieces drawn from, with GBK characters whose second byte is a bracket or a
// quote.
const std::vector<std::string> kPieces = {
    "a", "Z",  "_",  "@",  "#", "$",  "7",        " ",        "-",        ";",        "'",  "''", "[",
    "]", "]]", "\"", "\\", ".", "中", "\xB0\x5B", "\xB0\x5D", "\xB0\x27", "\xC4\xEA", "--", "/*",
};

// Joins 0 to maxPieces pieces picked uniformly; the result may be empty, and each GBK pair stays
// whole because it is a single piece.
std::string RandomText(std::mt19937& rng, int maxPieces) {
  std::uniform_int_distribution<int> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (int n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

TEST(StatementsTest, AnyNameAndFileArriveAsOneIdentifierAndOneLiteral) {
  // Fixed seed, so the 3000 rounds repeat exactly.
  std::mt19937 rng(596);
  for (int round = 0; round < 3000; ++round) {
    const std::string database = RandomText(rng, 8);
    const std::string folder = RandomText(rng, 8);
    const std::string path = RandomText(rng, 8);
    // Each statement is checked with both quote characters passed to RewriteBrackets.
    for (char quote : {'"', ' '}) {
      const std::string backup = RewriteBrackets(BackupStatement(database, folder, kTime), quote);
      // An empty optional means the text did not read as one identifier and one literal.
      const auto b = ParseBackup(backup);
      ASSERT_TRUE(b) << "name [" << database << "] folder [" << folder << "] sent: " << backup;
      // The literal must come back byte for byte, so every doubled quote is undone and nothing is
      // dropped.
      ASSERT_EQ(b->literal, folder + kTime + "Zelvar备份") << backup;

      const std::string restore = RewriteBrackets(RestoreStatement(database, path), quote);
      const auto r = ParseRestore(restore);
      ASSERT_TRUE(r) << "name [" << database << "] path [" << path << "] sent: " << restore;
      ASSERT_EQ(r->literal, path) << restore;
      // Backup and restore must send the same identifier for one name.
      ASSERT_EQ(r->identifier, b->identifier);
      // An empty name sends an empty identifier, so there is nothing more to compare.
      if (database.empty()) {
        ASSERT_EQ(b->identifier, "");
        continue;
      }
      // 16 is the length of "backup database ", so sentName is the text between it and " to
      // disk='".
      const std::string sentName = backup.substr(16, backup.find(" to disk='") - 16);
      // ExpectedIdentifier gets both the typed name and the text sent for it.
      ASSERT_EQ(b->identifier, ExpectedIdentifier(database, sentName)) << backup;
    }
  }
}

}  // namespace
