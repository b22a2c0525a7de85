// Pure parts of the stand-in: statement parser, packet framing, LOGIN7,
// backup file format, faults file, browser answers, log escaping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "backup_file.h"
#include "browser.h"
#include "faults.h"
#include "login.h"
#include "packet.h"
#include "sql.h"
#include "statement_log.h"
#include "storage.h"
#include "tokens.h"
#include "text.h"
#include "wire_client.h"

using namespace standin;

// Each case must parse to exactly one statement whose kind, database and disk match. Bracket and
// double quotes are stripped from names, a doubled ]] inside brackets and a doubled '' inside a
// string each become one character, and an N prefix, WITH options, a semicolon, a leading block
// comment or a trailing line comment leave the result unchanged.
TEST(Parser, BackupAndRestoreFormsSqlServerAccepts) {
  struct Case {
    std::string sql;
    Statement::Kind kind;
    std::string db, disk;
  } cases[] = {
      {"backup database ZAVAZ to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'", Statement::Backup, "ZAVAZ",
       "D:\\2015年12月29日10时25分31秒Zelvar备份"},
      {"BACKUP DATABASE [my-db] TO DISK = N'D:\\it''s\\x'", Statement::Backup, "my-db", "D:\\it's\\x"},
      {"Backup Database \"my-db\" To Disk='D:\\a' WITH INIT, STATS = 5;", Statement::Backup, "my-db", "D:\\a"},
      {"  backup\n database\tzavaz to disk = 'x' -- trailing comment", Statement::Backup, "zavaz", "x"},
      {"RESTORE DATABASE ZAVAZ FROM disk='D:\\b'", Statement::Restore, "ZAVAZ", "D:\\b"},
      {"restore database [a]]b] from disk='c' with replace, move 'a' to 'b', file = 2", Statement::Restore, "a]b", "c"},
      {"/* note */ restore verifyonly from disk='D:\\v'", Statement::RestoreVerify, "", "D:\\v"},
  };
  for (const auto& c : cases) {
    ParsedBatch b = parse_batch(c.sql);
    // The streamed b.errors[0] is only evaluated when the assertion fails, which is exactly when
    // errors is non-empty.
    ASSERT_TRUE(b.errors.empty()) << c.sql << ": " << b.errors[0].text;
    ASSERT_EQ(1u, b.statements.size()) << c.sql;
    EXPECT_EQ(c.kind, b.statements[0].kind) << c.sql;
    EXPECT_EQ(c.db, b.statements[0].db) << c.sql;
    EXPECT_EQ(c.disk, b.statements[0].disk) << c.sql;
  }
  // WITH options may come in any order: REPLACE sets a flag, and FILE and STATS are read as
  // integers.
  ParsedBatch opts = parse_batch("restore database a from disk='c' with replace, file = 2, stats=25");
  EXPECT_TRUE(opts.statements[0].replace);
  EXPECT_EQ(2, opts.statements[0].file);
  EXPECT_EQ(25, opts.statements[0].stats);
}

// Statements that client libraries and tools send by themselves must parse without any error,
// including an empty batch and one made only of semicolons.
TEST(Parser, StatementsFreeTdsAndToolsSend) {
  for (const char* sql :
       {"SET TEXTSIZE 2147483647", "set transaction isolation level read committed",
        "SET ANSI_NULLS ON SET QUOTED_IDENTIFIER ON", "select name,dbid from sysdatabases",
        "SELECT name, dbid FROM master..sysdatabases ORDER BY dbid", "select @@version",
        "select @@spid as spid, db_name()", "use [ZAVAZ]", "begin transaction", "commit", "", "  ;; "}) {
    ParsedBatch b = parse_batch(sql);
    EXPECT_TRUE(b.errors.empty()) << sql << ": " << (b.errors.empty() ? "" : b.errors[0].text);
  }
  // The semicolon splits the batch, and SET NOCOUNT ON counts as its own statement, so the select
  // is at index 1.
  ParsedBatch two = parse_batch("SET NOCOUNT ON; select name,dbid from sysdatabases");
  ASSERT_EQ(2u, two.statements.size());
  EXPECT_EQ(Statement::Select, two.statements[1].kind);
}

// Both the error number and the full text must match, and a batch with an error yields no
// statements at all. The cases cover 102 for a plain token, 156 for a keyword, 105 for an open
// string and 113 for an open comment.
TEST(Parser, SyntaxErrorsNameTheTokenLikeSqlServer) {
  struct Case {
    std::string sql;
    int number;
    std::string text;
  } cases[] = {
      {"selec name from sysdatabases", 102, "Incorrect syntax near 'selec'."},
      {"backup database", 102, "Incorrect syntax near 'database'."},
      {"backup database ZAVAZ to 'D:\\x'", 102, "Incorrect syntax near 'D:\\x'."},
      {"backup database ZAVAZ disk='x'", 156, "Incorrect syntax near the keyword 'disk'."},
      {"backup database ZAVAZ to disk='x", 105, "Unclosed quotation mark after the character string 'x'."},
      {"select /* open", 113, "Missing end comment mark '*/'."},
      {"restore database x from disk='a' bogus", 102, "Incorrect syntax near 'bogus'."},
      {")", 102, "Incorrect syntax near ')'."},
  };
  for (const auto& c : cases) {
    ParsedBatch b = parse_batch(c.sql);
    ASSERT_FALSE(b.errors.empty()) << c.sql;
    EXPECT_EQ(c.number, b.errors[0].number) << c.sql;
    EXPECT_EQ(c.text, b.errors[0].text) << c.sql;
    EXPECT_TRUE(b.statements.empty());
  }
}

// Header bytes 2 and 3 hold the big-endian packet length including the 8-byte header: 11 = 8 +
// "abc" and 10 = 8 + "de". Status 0 in the first packet continues the message and status 1 ends
// it, so the two bodies join as "abcde". The type-6 packet that follows is a separate message with
// an empty body.
TEST(Packets, ReassemblesMessagesAcrossPacketsAndSplitFeeds) {
  std::string p1 = {1, 0, 0, 11, 0, 0, 1, 0, 'a', 'b', 'c'};
  std::string p2 = {1, 1, 0, 10, 0, 0, 2, 0, 'd', 'e'};
  std::string att = {6, 1, 0, 8, 0, 0, 1, 0};
  std::string all = p1 + p2 + att;
  // Feeding one byte, three bytes or everything at once must give the same two messages. This
  // means the assembler has to keep partial headers and bodies between feed calls.
  for (size_t step : {size_t(1), size_t(3), all.size()}) {
    PacketAssembler a;
    for (size_t i = 0; i < all.size(); i += step)
      ASSERT_TRUE(a.feed(reinterpret_cast<const uint8_t*>(all.data()) + i, std::min(step, all.size() - i)));
    ASSERT_TRUE(a.has_message());
    Message m = a.pop();
    EXPECT_EQ(1, m.type);
    EXPECT_EQ("abcde", m.payload);
    ASSERT_TRUE(a.has_message());
    EXPECT_EQ(6, a.pop().type);
    EXPECT_FALSE(a.has_message());
  }
}

// Every case must make feed return false and leave the assembler in the failed state. A message
// that switches packet type partway through counts as broken, even though each packet alone is
// well formed.
TEST(Packets, RejectsWhatNoClientSends) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"length below header", std::string{1, 1, 0, 4, 0, 0, 1, 0}},
      {"unknown type", std::string{0x55, 1, 0, 8, 0, 0, 1, 0}},
      {"oversize", std::string{1, 1, char(0xFF), char(0xFF), 0, 0, 1, 0}},
      {"type change inside a message", std::string{1, 0, 0, 9, 0, 0, 1, 0, 'x', 3, 1, 0, 9, 0, 0, 1, 0, 'y'}},
  };
  for (const auto& c : cases) {
    // The oversize case declares 0xFFFF bytes, more than the 32768 given as the first argument.
    // The second argument caps a whole message at 1 MiB.
    PacketAssembler a(32768, 1 << 20);
    EXPECT_FALSE(a.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size())) << c.what;
    EXPECT_TRUE(a.failed()) << c.what;
  }
  // This packet is valid by itself: 28 = 8 header bytes + 20 payload bytes. It is refused only
  // because 20 bytes exceed the message cap of 16.
  PacketAssembler small(32768, 16);
  std::string big = {1, 0, 0, 28, 0, 0, 1, 0};
  big += std::string(20, 'x');
  EXPECT_FALSE(small.feed(reinterpret_cast<const uint8_t*>(big.data()), big.size())) << "message cap";
}

// A 512-byte packet holds 504 bytes of payload, so 1000 bytes need two packets and 2 × 8 header
// bytes. The second header starts at offset 512. The packet id, passed by reference, goes up once
// per packet, from 1 to 3.
TEST(Packets, FramesRepliesToThePacketSize) {
  uint8_t id = 1;
  std::string payload(1000, 'z');
  std::string framed = frame_reply(payload, 512, true, 51, id);
  ASSERT_EQ(1000u + 2 * 8, framed.size());
  EXPECT_EQ(0, framed[1]) << "first packet is not the last";
  EXPECT_EQ(1, framed[512 + 1]) << "last packet carries EOM";
  EXPECT_EQ(3, id);
}

// The password round trip must keep non-ASCII characters through UTF-16. The LOGIN7 reader must
// report the default TDS version that login7_payload writes.
TEST(Login, ParsesLogin7AndUndoesThePasswordScrambling) {
  EXPECT_EQ(std::string("\x92\xa5\xf3\xa5\x93\xa5\x82\xa5\xf3\xa5\xe2\xa5", 12), scramble_password(ucs2("secret")));
  auto l = parse_login7(login7_payload("sa", "pässwörd", "ZAVAZ"));
  ASSERT_TRUE(l);
  EXPECT_EQ("sa", l->user);
  EXPECT_EQ("pässwörd", l->password);
  EXPECT_EQ("ZAVAZ", l->database);
  EXPECT_EQ(0x74000004u, l->tds_version);
  // Sixty bytes stop inside the fixed part of the LOGIN7 record, so parsing must fail rather than
  // read past the end.
  std::string cut = login7_payload("sa", "x", "");
  EXPECT_FALSE(parse_login7(cut.substr(0, 60)));
  std::string bad = cut;
  bad[40] = char(0xF0);  // user name offset beyond the end
  EXPECT_FALSE(parse_login7(bad));
}

// The server's own PRELOGIN reply must read back with encryption 2 and MARS 0.
TEST(Login, PreloginReplyParsesAndSaysNoEncryptionNoMars) {
  auto p = parse_prelogin(build_prelogin_reply());
  ASSERT_TRUE(p);
  EXPECT_EQ(2, p->encryption);
  EXPECT_EQ(0, p->mars);
  // In this record, offset 50 points past a 6-byte payload. The next case has no 0xFF terminator.
  // Both must be refused.
  EXPECT_FALSE(parse_prelogin(std::string{1, 0, 50, 0, 1, char(0xFF)})) << "offset past the end";
  EXPECT_FALSE(parse_prelogin(std::string{1, 0})) << "no terminator";
}

// Each test gets its own mkstemp file under /tmp; TearDown closes and unlinks it.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/standin-bf-XXXXXX";
    fd = mkstemp(t);
    path = t;
  }
  void TearDown() override {
    ::close(fd);
    ::unlink(path.c_str());
  }
  // Appends one set at the current end of the file. The header is encoded with its own file
  // offset, then comes the data, then, if with_trailer is set, one hash per kBlockSize block (the
  // last block may be short). Leaving out the trailer gives a set that was never finished.
  void append_set(const std::string& db, const std::string& data, bool with_trailer) {
    SetHeader h;
    h.db_name = db;
    h.data_size = data.size();
    std::vector<uint64_t> hashes;
    for (size_t o = 0; o < data.size(); o += kBlockSize)
      hashes.push_back(hash_block(data.data() + o, std::min<size_t>(kBlockSize, data.size() - o)));
    off_t at = ::lseek(fd, 0, SEEK_END);
    // lseek returns the file end, so each set's header records where that set begins, after any
    // sets already written.
    std::string all = encode_header(h, uint64_t(at)) + data + (with_trailer ? encode_trailer(hashes) : "");
    ASSERT_EQ(ssize_t(all.size()), ::write(fd, all.data(), all.size()));
  }
  int fd;
  std::string path;
};

// The scan must list finished and unfinished sets alike. It must mark only the sets that have
// trailers as complete, and non-ASCII database names must survive the header round trip.
TEST_F(BackupFileTest, ScanFindsAppendedSetsAndStopsAtAnUnfinishedOne) {
  append_set("ZAVAZ", std::string(100000, 'a'), true);
  append_set("数据库", std::string(10, 'b'), true);
  append_set("ZAVAZ", std::string(5000, 'c'), false);
  MediaScan m = scan_media(fd);
  ASSERT_EQ(MediaScan::Ok, m.result);
  ASSERT_EQ(3u, m.sets.size());
  EXPECT_TRUE(m.sets[0].complete);
  EXPECT_EQ(2u, m.sets[0].hashes.size());
  EXPECT_EQ("数据库", m.sets[1].header.db_name);
  EXPECT_TRUE(m.sets[1].complete);
  EXPECT_FALSE(m.sets[2].complete);
  // good_end stops at the start of the unfinished set, not past its bytes, so everything the scan
  // calls good belongs to complete sets.
  EXPECT_EQ(m.sets[2].offset, m.good_end);
}

// Bytes that do not begin with a set header are reported as NotMedia, not as media with no sets.
TEST_F(BackupFileTest, ForeignBytesAreNotMedia) {
  std::string junk = "just some text, not a backup at all.........................";
  ::write(fd, junk.data(), junk.size());
  EXPECT_EQ(MediaScan::NotMedia, scan_media(fd).result);
}

// Database names match regardless of case (zavaz, SA), * matches any name, and path prefixes match
// regardless of case and of / versus \. Only the unknown directive ends up in problems; the #
// comment line does not.
TEST(Faults, ParsesEveryLineKind) {
  Faults f = parse_faults(
      "# comment\n"
      "rate ZAVAZ 65536\n"
      "rate * 1000\n"
      "pause zavaz 20 16.5\n"
      "drop * 50\n"
      "error ZAVAZ 10\n"
      "restart * 30 2\n"
      "refuse-logins sa\n"
      "disk-full 40 D:\\Full Disk\\\n"
      "unwritable d:/two/\n"
      "nonsense here\n");
  // Both rate lines apply to ZAVAZ; the later * line's 1000 is the one returned.
  EXPECT_EQ(1000u, f.rate_for("ZAVAZ")) << "the last matching line wins";
  EXPECT_EQ(1u, f.at(f.pauses, "ZAVAZ").size());
  EXPECT_DOUBLE_EQ(16.5, f.at(f.pauses, "ZAVAZ")[0].seconds);
  EXPECT_EQ(0u, f.at(f.pauses, "other").size());
  EXPECT_EQ(1u, f.at(f.drops, "anything").size());
  // The last number of a restart line is its seconds value, here 2.
  EXPECT_EQ(2.0, f.restarts[0].seconds);
  EXPECT_TRUE(f.refuses("SA"));
  EXPECT_FALSE(f.refuses("bob"));
  EXPECT_EQ(40, f.disk_full_at("d:\\full disk\\x").value_or(-1));
  EXPECT_FALSE(f.disk_full_at("D:\\other\\x"));
  EXPECT_TRUE(f.is_unwritable("D:\\TWO\\file"));
  EXPECT_FALSE(f.is_unwritable("D:\\one\\file"));
  ASSERT_EQ(1u, f.problems.size());
}

// A request starting with 4 carries a NUL-terminated instance name, matched regardless of case. An
// unknown name gets an empty string, meaning no answer. Requests 3 and 2 carry no name and still
// get answers, and an unknown request byte gets none.
TEST(Browser, AnswersTheNamedInstanceAndListings) {
  std::string r = browser_reply(std::string("\x04SQLEXPRESS\0", 12), "HOST", "SQLEXPRESS", 50123);
  ASSERT_GT(r.size(), 3u);
  EXPECT_EQ(5, r[0]);
  std::string body = r.substr(3);
  // A reply is byte 5, then a two-byte little-endian length of the body that follows.
  EXPECT_EQ(size_t(uint8_t(r[1]) | (uint8_t(r[2]) << 8)), body.size());
  EXPECT_NE(std::string::npos, body.find("InstanceName;SQLEXPRESS;"));
  EXPECT_NE(std::string::npos, body.find(";tcp;50123;"));
  EXPECT_FALSE(browser_reply(std::string("\x04sqlexpress\0", 12), "H", "SQLEXPRESS", 1).empty()) << "case-insensitive";
  EXPECT_TRUE(browser_reply(std::string("\x04OTHER\0", 7), "H", "SQLEXPRESS", 1).empty());
  EXPECT_FALSE(browser_reply("\x03", "H", "SQLEXPRESS", 1).empty());
  EXPECT_FALSE(browser_reply("\x02", "H", "SQLEXPRESS", 1).empty());
  EXPECT_TRUE(browser_reply("\x07junk", "H", "SQLEXPRESS", 1).empty());
}

// Tab, CR, LF and backslash become two-character escapes, so no logged statement spans lines.
// Non-ASCII text passes through as UTF-8.
TEST(StatementLogText, EscapesSoEveryLineIsOneStatement) {
  EXPECT_EQ("a\\tb\\r\\nc\\\\d", log_text_from_ucs2(ucs2("a\tb\r\nc\\d")));
  EXPECT_EQ("备份", log_text_from_ucs2(ucs2("备份")));
  EXPECT_EQ("x\\uD800y", log_text_from_ucs2(std::string("x\0\x00\xD8y\0", 6)));
}

// Only mapped drive letters resolve. The letter is matched regardless of case and both separators
// work. Unmapped letters, relative paths and UNC paths give nullopt.
TEST(Drives, MapsDriveLettersAndRefusesTheRest) {
  DriveMap d;
  d.add('d', "/srv/d/");
  EXPECT_EQ("/srv/d/a/b", d.to_local("D:\\a\\b").value_or(""));
  EXPECT_EQ("/srv/d/a/b", d.to_local("d:/a/b").value_or(""));
  EXPECT_FALSE(d.to_local("E:\\a"));
  EXPECT_FALSE(d.to_local("a\\b"));
  EXPECT_FALSE(d.to_local("\\\\server\\share\\x"));
}

TEST(Drives, ResolvePathsAsWindowsDoesAndNeverLeaveTheMappedFolder) {
  DriveMap d;
  d.add('d', "/srv/d/");
  struct Case {
    const char* windows;
    std::optional<std::string> local;
  } cases[] = {
      {"D:\\..\\x.bak", "/srv/d/x.bak"},
      {"D:\\..\\..\\..\\etc\\passwd", "/srv/d/etc/passwd"},
      {"D:\\a\\..\\..\\x", "/srv/d/x"},
      {"D:\\.\\a.bak", "/srv/d/a.bak"},
      {"D:\\\\a.bak", "/srv/d/a.bak"},
      {"D:\\sub\\..\\a.bak", "/srv/d/a.bak"},
      {"d:/sub//./x/../a.bak", "/srv/d/sub/a.bak"},
      {"D:\\a.bak. .", "/srv/d/a.bak"},
      {"D:\\", "/srv/d"},
      {"D:\\..", "/srv/d"},
      {"D:a.bak", std::nullopt},
      {"D:\\a?b", std::nullopt},
      {"D:\\a:stream", std::nullopt},
      {"\\\\?\\D:\\a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.local, d.to_local(c.windows)) << c.windows;
  // The Windows form has an uppercase drive letter and backslashes, b/.. resolved, the doubled
  // separator merged and the trailing dot removed.
  EXPECT_EQ("D:\\a\\c", normalize_windows_path("d:/a//b/../c.").value_or("?"));
}

// The block starts as the seeded ZAVAZ data. Words 100, 104 and 108 are then set to 1000, so each
// change below starts from known values.
TEST(BlockHash, CatchesChangesThatCancelOutInPositionalSums) {
  std::string block(kBlockSize, '\0');
  fill_seed("ZAVAZ", 0, block.data(), block.size());
  // Writes v in host byte order at byte offset word × 4.
  auto set_word = [&](size_t word, uint32_t v) { std::memcpy(&block[word * 4], &v, 4); };
  for (size_t w : {100, 104, 108}) set_word(w, 1000);
  const uint64_t before = hash_block(block.data(), block.size());
  struct Change {
    const char* what;
    std::vector<std::pair<size_t, uint32_t>> words;
  } changes[] = {
      // +1, -2, +1 on three words four apart: sums and sums of sums stay equal.
      {"+1/-2/+1", {{100, 1001}, {104, 998}, {108, 1001}}},
      {"two words swapped", {{100, 1001}, {101, 1000}}},
      {"one bit", {{5000, 1}}},
  };
  // Every change is applied to the block, must change its hash, and is then undone. This way each
  // change is compared against the same starting block.
  for (const auto& c : changes) {
    std::string saved = block;
    for (auto [w, v] : c.words) set_word(w, v);
    EXPECT_NE(before, hash_block(block.data(), block.size())) << c.what;
    block = saved;
  }
}

// A file that begins with the 8-byte ZSTDBAK1 marker is reported as OldFormat, which is different
// from NotMedia.
TEST_F(BackupFileTest, SetsOfTheOldFormatAreRecognisedAndRefused) {
  std::string old = std::string("ZSTDBAK1") + std::string(4096, '\0');
  ASSERT_EQ(ssize_t(old.size()), ::write(fd, old.data(), old.size()));
  EXPECT_EQ(MediaScan::OldFormat, scan_media(fd).result);
}

// For both TDS versions, a message of up to kMaxMessageChars is kept whole. A longer one is cut to
// that length and ends in "...". The strict parse confirms that every length field still matches.
// The 300-character server name must be shortened by the writer too, or its one-byte length could
// not be parsed.
TEST(Tokens, MessagesAreCutAsSqlServerCutsThemAndLengthsStayExact) {
  const std::string server(300, 'S');  // longer than a B_VARCHAR holds
  struct Case {
    size_t chars;
    size_t shown;
  } cases[] = {
      {kMaxMessageChars, kMaxMessageChars}, {kMaxMessageChars + 1, kMaxMessageChars}, {70000, kMaxMessageChars}};
  for (const auto& c : cases) {
    for (uint32_t ver : {uint32_t(kTds70), uint32_t(kTds74)}) {
      TokenWriter w(ver);
      w.message(3201, 1, 16, std::string(c.chars, 'x'), server);
      w.done(kTokDone, kDoneError);
      std::vector<ReplyToken> toks;
      std::string why;
      ASSERT_TRUE(parse_reply_strictly(w.bytes(), ver, toks, &why)) << c.chars << ": " << why;
      ASSERT_EQ(2u, toks.size());
      EXPECT_EQ(c.shown, toks[0].text.size()) << c.chars;
      if (c.chars > kMaxMessageChars) EXPECT_EQ("...", toks[0].text.substr(toks[0].text.size() - 3));
    }
  }
  // A surrogate pair is never cut in half.
  std::string text = std::string(kMaxMessageChars - 4, 'x') + "\xF0\x9F\x98\x80" + std::string(10, 'y');
  // The x's take kMaxMessageChars-4 UTF-16 units, and the cut keeps at most kMaxMessageChars-3
  // units before the dots. The emoji is two units and would overshoot by one, so it is dropped
  // whole. The result is the x's plus "...": (kMaxMessageChars-4)×2 + 6 bytes.
  EXPECT_EQ(size_t(kMaxMessageChars - 3) * 2 - 2 + 6, message_text_ucs2(text).size());
}
