#include "backup/statements.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "connection/odbc_text.h"

namespace {

// How the server reads the statement, walking GBK characters whole: the
// database as one identifier (plain or in brackets with "]]" for "]"), the
// file as one literal ("''" for "'"), and nothing else.
struct Parsed {
  std::string identifier, literal;
};

bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

std::optional<Parsed> ParseStatement(const std::string& text, const std::string& head,
                                     const std::string& middle) {
  if (text.compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t p = head.size();
  Parsed parsed;
  if (p < text.size() && text[p] == '[') {
    for (++p;; ++p) {
      if (p >= text.size()) return std::nullopt;
      if (IsLead(text[p])) {
        if (p + 1 >= text.size()) return std::nullopt;
        parsed.identifier += text.substr(p++, 2);
      } else if (text[p] == ']') {
        if (p + 1 < text.size() && text[p + 1] == ']') {
          parsed.identifier += ']';
          ++p;
        } else {
          ++p;
          break;
        }
      } else {
        parsed.identifier += text[p];
      }
    }
  } else {
    while (p < text.size() && text[p] != ' ') {
      const char c = text[p];
      const bool first = parsed.identifier.empty();
      if (IsLead(c)) {
        if (p + 1 >= text.size()) return std::nullopt;
        parsed.identifier += text.substr(p, 2);
        p += 2;
        continue;
      }
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      const bool digit = c >= '0' && c <= '9';
      if (!(letter || c == '_' || c == '@' || c == '#' || (!first && (digit || c == '$'))))
        return std::nullopt;
      parsed.identifier += c;
      ++p;
    }
  }
  if (text.compare(p, middle.size(), middle) != 0) return std::nullopt;
  for (p += middle.size();; ++p) {
    if (p >= text.size()) return std::nullopt;
    if (IsLead(text[p])) {
      if (p + 1 >= text.size()) return std::nullopt;
      parsed.literal += text.substr(p++, 2);
    } else if (text[p] == '\'') {
      if (p + 1 < text.size() && text[p + 1] == '\'') {
        parsed.literal += '\'';
        ++p;
      } else {
        ++p;
        break;
      }
    } else {
      parsed.literal += text[p];
    }
  }
  if (p != text.size()) return std::nullopt;
  return parsed;
}

std::optional<Parsed> ParseBackup(const std::string& serverText) {
  return ParseStatement(serverText, "backup database ", " to disk='");
}
std::optional<Parsed> ParseRestore(const std::string& serverText) {
  return ParseStatement(serverText, "RESTORE DATABASE ", " FROM disk='");
}

const char kTime[] = "2015年12月29日10时25分31秒";

TEST(StatementsTest, PlainNamesGoOutAsTheyAre) {
  EXPECT_EQ(BackupStatement("ZAVAZ", "D:\\", kTime),
            "backup database ZAVAZ to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'");
  EXPECT_EQ(BackupStatement("数据库_1", "", "2015年12月29日"),
            "backup database 数据库_1 to disk='2015年12月29日Zelvar备份'");
  EXPECT_EQ(RestoreStatement("ZAVAZ", "D:\\2015年12月29日Zelvar备份"),
            "RESTORE DATABASE ZAVAZ FROM disk='D:\\2015年12月29日Zelvar备份'");
  // An empty name stays empty: the server refuses the statement.
  EXPECT_EQ(BackupStatement("", "D:\\", kTime),
            "backup database  to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'");
  EXPECT_EQ(RestoreStatement("", "D:\\x"), "RESTORE DATABASE  FROM disk='D:\\x'");
}

// What ExecuteSql sends (after its bracket rewrite) for names and files that a
// plain concatenation would break.
TEST(StatementsTest, ServerTextForAwkwardNamesAndFiles) {
  struct Case {
    std::string database, folder, sent;
  } cases[] = {
      {"[x y]", "D:\\", "backup database [x y] to disk='D:\\%Zelvar备份'"},
      {"x y", "D:\\", "backup database [x y] to disk='D:\\%Zelvar备份'"},
      {"a]b", "D:\\", "backup database [a]]b] to disk='D:\\%Zelvar备份'"},
      {"[a]b]", "D:\\", "backup database [[a]]b]]] to disk='D:\\%Zelvar备份'"},
      {"x; drop database y --", "D:\\",
       "backup database [x; drop database y --] to disk='D:\\%Zelvar备份'"},
      {"it's", "D:\\", "backup database [it's] to disk='D:\\%Zelvar备份'"},
      {"1abc", "D:\\", "backup database [1abc] to disk='D:\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\it's\\", "backup database ZAVAZ to disk='D:\\it''s\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\[1]\\", "backup database ZAVAZ to disk='D:\\[1]\\%Zelvar备份'"},
      {"[x'y]", "D:\\[1]\\", "backup database [x'y] to disk='D:\\[1]\\%Zelvar备份'"},
      {"ZAVAZ", "D:\\x'; drop database y --",
       "backup database ZAVAZ to disk='D:\\x''; drop database y --%Zelvar备份'"},
      // A byte of 0x80 or above that cannot start a character before the end.
      {"a\xB0", "D:\\\xB0", "backup database [a] to disk='D:\\%Zelvar备份'"},
      {"a\x80]", "D:\\\x80'", "backup database [a]]] to disk='D:\\''%Zelvar备份'"},
  };
  for (const auto& c : cases) {
    std::string expected = c.sent;
    expected.replace(expected.find('%'), 1, kTime);
    EXPECT_EQ(RewriteBrackets(BackupStatement(c.database, c.folder, kTime), '"'), expected)
        << c.database << " | " << c.folder;
  }
  EXPECT_EQ(RewriteBrackets(RestoreStatement("x-y", "D:\\o'neil[2]\xB0"), '"'),
            "RESTORE DATABASE [x-y] FROM disk='D:\\o''neil[2]'");
}

// Pieces drawn from, with GBK characters whose second byte is a bracket or a
// quote.
const std::vector<std::string> kPieces = {
    "a", "Z", "_", "@", "#", "$", "7", " ", "-", ";", "'", "''", "[", "]", "]]", "\"", "\\",
    ".", "中", "\xB0\x5B", "\xB0\x5D", "\xB0\x27", "\xC4\xEA", "--", "/*",
};

std::string RandomText(std::mt19937& rng, int maxPieces) {
  std::uniform_int_distribution<int> count(0, maxPieces);
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (int n = count(rng); n > 0; --n) text += kPieces[pick(rng)];
  return text;
}

// The name the server is to see: "[...]" as typed stands for what is inside.
std::string ExpectedIdentifier(const std::string& typed, const std::string& sent) {
  if (typed.size() >= 2 && typed.front() == '[' && sent == typed) {
    std::string inner;
    for (std::size_t p = 1; p + 1 < typed.size(); ++p) {
      inner += typed[p];
      if (IsLead(typed[p])) inner += typed[++p];
      else if (typed[p] == ']') ++p;
    }
    return inner;
  }
  return typed;
}

TEST(StatementsTest, AnyNameAndFileArriveAsOneIdentifierAndOneLiteral) {
  std::mt19937 rng(596);
  for (int round = 0; round < 3000; ++round) {
    const std::string database = RandomText(rng, 8);
    const std::string folder = RandomText(rng, 8);
    const std::string path = RandomText(rng, 8);
    for (char quote : {'"', ' '}) {
      const std::string backup = RewriteBrackets(BackupStatement(database, folder, kTime), quote);
      const auto b = ParseBackup(backup);
      ASSERT_TRUE(b) << "name [" << database << "] folder [" << folder << "] sent: " << backup;
      ASSERT_EQ(b->literal, folder + kTime + "Zelvar备份") << backup;

      const std::string restore = RewriteBrackets(RestoreStatement(database, path), quote);
      const auto r = ParseRestore(restore);
      ASSERT_TRUE(r) << "name [" << database << "] path [" << path << "] sent: " << restore;
      ASSERT_EQ(r->literal, path) << restore;
      ASSERT_EQ(r->identifier, b->identifier);
      if (database.empty()) {
        ASSERT_EQ(b->identifier, "");
        continue;
      }
      const std::string sentName = backup.substr(16, backup.find(" to disk='") - 16);
      ASSERT_EQ(b->identifier, ExpectedIdentifier(database, sentName)) << backup;
    }
  }
}

}  // namespace
