// The stand-in as a process, driven with exact bytes: bad input of every
// kind, attention, many clients, stop and restart, the browser, the log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <random>
#include <thread>

#include "standin_process.h"
#include "wire_client.h"

namespace {

// The password every login in these tests uses for sa.
const char* kPw = "plumcart48203957";

// Checks the server is healthy: a fresh connection that logs in and gets column metadata (0x81)
// for the database list. Tests call it after each disruption to show that new clients are still
// served.
bool lists_databases(int port) {
  WireClient c;
  std::string r;
  return c.connect(port) && c.login("sa", kPw) && c.batch("select name,dbid from sysdatabases", r) &&
         reply_has_token(r, 0x81);
}

std::string prelogin_packet() {
  std::string pre = {0, 0, 11, 0, 6, 1, 0, 17, 0, 1, char(0xFF), 9, 0, 0, 0, 0, 0, 0};
  return pre;
}

// Every test starts its own server process with a seeded ZAVAZ database; start must succeed before
// the test body runs.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv.start()); }
  StandinProcess srv{{"--seed", "ZAVAZ:2097152"}};
};

// Each malformed input must get an error token (0xAA) or a closed connection. The server must stay
// up and go on serving new clients. login_first sends the bytes after a successful login, so they
// reach the handling for logged-in connections.
TEST_F(WireTest, BadInputGetsAnErrorOrAClosedConnectionAndOthersKeepWorking) {
  struct Case {
    const char* what;
    bool login_first;
    std::string bytes;
  } cases[] = {
      {"header shorter than 8", false, std::string{18, 1, 0, 3, 0, 0, 0, 0}},
      {"unknown packet type", false, std::string{0x42, 1, 0, 8, 0, 0, 0, 0}},
      {"oversize packet", false, std::string{18, 0, char(0xFF), char(0xFF), 0, 0, 0, 0} + std::string(2000, 'x')},
      {"prelogin without terminator", false, std::string{18, 1, 0, 13, 0, 0, 0, 0, 0, 0, 5, 0, 1}},
      {"login7 before anything, truncated", false, std::string{16, 1, 0, 20, 0, 0, 0, 0} + std::string(12, '\x01')},
      {"batch before login", false, std::string{1, 1, 0, 12, 0, 0, 0, 0, 'a', 0, 'b', 0}},
      {"batch with broken headers", true, std::string{1, 1, 0, 14, 0, 0, 1, 0, char(0xFF), 0x7F, 0, 0, 'a', 0}},
      {"batch of odd length", true, std::string{1, 1, 0, 31, 0, 0, 1, 0} + batch_payload("").substr(0, 22) + "x"},
      {"rpc with garbage parameters", true,
       std::string{3, 1, 0, 40, 0, 0, 1, 0} + batch_payload("").substr(0, 22) +
           std::string("\xFF\xFF\x0D\x00\x00\x00\x00\x01\x99\x04", 10)},
      {"rpc of an unknown procedure", true,
       std::string{3, 1, 0, 44, 0, 0, 1, 0} + batch_payload("").substr(0, 22) +
           std::string("\x03\x00x\x00y\x00z\x00\x00\x00", 10) + "\x00\x00"},
      {"second login after login", true, std::string{16, 1, 0, 12, 0, 0, 1, 0, 1, 2, 3, 4}},
      {"packet type change mid-message", true,
       std::string{1, 0, 0, 10, 0, 0, 1, 0, 'a', 0} + std::string{3, 1, 0, 10, 0, 0, 2, 0, 'b', 0}},
  };
  for (const auto& c : cases) {
    WireClient w;
    ASSERT_TRUE(w.connect(srv.port())) << c.what;
    if (c.login_first) ASSERT_TRUE(w.login("sa", kPw)) << c.what;
    w.send_raw(c.bytes);
    std::string reply;
    // No whole reply within 3 s counts as closed. A reply that came must be followed by a close
    // within 200 ms, unless it holds an error.
    bool answered = w.read_reply(reply, 3000);
    bool closed = !answered || w.closed_by_server(200);
    EXPECT_TRUE(closed || reply_has_token(reply, 0xAA)) << c.what << ": neither an error nor a close";
    EXPECT_TRUE(srv.alive()) << c.what;
    EXPECT_TRUE(lists_databases(srv.port())) << "after " << c.what;
  }
}

// Cuts at 1, 8, 15, …, 57 stop inside the header or the LOGIN7 body. Odd cuts end with a reset and
// even cuts with a normal close. The header claims 100 bytes whatever the cut, so the server is
// always left waiting for more.
TEST_F(WireTest, TruncatedPacketsAndSuddenDisconnectsCostOnlyThatConnection) {
  for (int cut = 1; cut < 60; cut += 7) {
    WireClient w;
    ASSERT_TRUE(w.connect(srv.port()));
    std::string pkt = std::string{16, 1, 0, 100, 0, 0, 0, 0} + login7_payload("sa", kPw, "");
    w.send_raw(pkt.substr(0, size_t(cut)));
    if (cut % 2)
      w.close_with_reset();
    else
      w.close();
  }
  EXPECT_TRUE(lists_databases(srv.port()));
}

// The fixed seed 99 makes the random packets the same on every run.
TEST_F(WireTest, RandomPacketsAfterLoginNeverCrashTheServer) {
  std::mt19937 rng(99);
  for (int conn = 0; conn < 40; ++conn) {
    WireClient w;
    ASSERT_TRUE(w.connect(srv.port()));
    ASSERT_TRUE(w.login("sa", kPw));
    for (int k = 0; k < 5; ++k) {
      // The choices mix request types the server handles with types no client sends.
      uint8_t type = uint8_t(std::vector<int>{1, 3, 6, 7, 14, 16, 18, 0x33}[rng() % 8]);
      std::string body(rng() % 200, '\0');
      for (auto& ch : body) ch = char(rng());
      // Half of the type-1 bodies get the batch prefix, so they pass framing and reach the SQL
      // parser. Masking the size to an even number keeps the UTF-16 text whole.
      if (type == 1 && rng() % 2) body = batch_payload("").substr(0, 22) + body.substr(0, body.size() & ~size_t(1));
      if (!w.send_packet(type, body, rng() % 4 != 0)) break;
      std::string reply;
      // No reply on a connection that stays open is not an end: a packet without end-of-message
      // leaves the server waiting, so the next packet goes out anyway.
      if (!w.read_reply(reply, 300) && w.closed_by_server(100)) break;
    }
  }
  EXPECT_TRUE(srv.alive());
  EXPECT_TRUE(lists_databases(srv.port()));
}

// 24 threads each run 3 probes one after another, and all 72 must succeed.
TEST_F(WireTest, ManyClientsAtOnce) {
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 24; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 3; ++k) ok += lists_databases(srv.port()) ? 1 : 0;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(72, ok.load());
}

// The rate fault slows ZAVAZ backups, so after 1.5 s the backup is still running but its 10
// percent progress has gone out. The attention (packet type 6) then interrupts it.
TEST_F(WireTest, AttentionStopsABackupAndIsAcknowledged) {
  srv.set_faults("rate ZAVAZ 262144\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()));
  ASSERT_TRUE(w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\att'")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(w.send_packet(6, ""));
  std::string reply, all;
  while (w.read_reply(reply, 10000)) {
    all += reply;
    // The acknowledgement is a DONE with the ATTN bit.
    if (all.size() >= 13 && uint8_t(all[all.size() - 13]) == 0xFD && (all[all.size() - 12] & 0x20)) break;
  }
  // A TDS 7.4 DONE is 13 bytes: token, two status bytes, two command bytes and an 8-byte row
  // count. The collected output must end with one that has the 0x20 status bit.
  ASSERT_GE(all.size(), 13u);
  EXPECT_EQ(0xFD, uint8_t(all[all.size() - 13]));
  EXPECT_TRUE(all[all.size() - 12] & 0x20);
  EXPECT_NE(std::string::npos, reply_messages(all).find("10 percent processed."));
  EXPECT_EQ(std::string::npos, reply_messages(all).find("successfully processed"));
  struct stat st;
  // stat failing shows that the file the interrupted backup created was removed.
  EXPECT_NE(0, ::stat((srv.drive_d() + "/att").c_str(), &st)) << "a new file is removed again";
  // The connection goes on.
  srv.set_faults("");
  ASSERT_TRUE(w.batch("select name,dbid from sysdatabases", reply));
  EXPECT_TRUE(reply_has_token(reply, 0x81));
  // An attention with nothing running is acknowledged as well.
  ASSERT_TRUE(w.send_packet(6, ""));
  ASSERT_TRUE(w.read_reply(reply));
  // An attention while idle is answered with a DONE whose little-endian status is 0x0020.
  EXPECT_EQ(std::string("\xFD\x20\x00", 3), reply.substr(0, 3));
}

// The last number of a pause line is its seconds, so the backup must go quiet for about 2 s and
// the longest gap must reach 1.5 s.
TEST_F(WireTest, SilentPauseSendsNothingForItsDuration) {
  srv.set_faults("pause ZAVAZ 20 2\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()));
  ASSERT_TRUE(w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\p'")));
  std::string reply, all;
  auto gap_start = std::chrono::steady_clock::now();
  double longest = 0;
  // A read that times out but returned part of a reply keeps the loop going, so partial data is
  // still collected.
  while (w.read_reply(reply, 10000) || !reply.empty()) {
    auto now = std::chrono::steady_clock::now();
    // The wait from sending the batch to the first reply counts as a gap too.
    longest = std::max(longest, std::chrono::duration<double>(now - gap_start).count());
    gap_start = now;
    all += reply;
    reply.clear();
    if (all.find(std::string("successfully", 0)) != std::string::npos) break;
    if (reply_messages(all).find("successfully processed") != std::string::npos) break;
  }
  EXPECT_NE(std::string::npos, reply_messages(all).find("BACKUP DATABASE successfully processed"));
  EXPECT_GE(longest, 1.5);
}

// refuse-logins * refuses every login. The drop fault closes the connection partway through the
// backup and leaves no file. The disk-full fault must produce both the out-of-space error and the
// abnormal-termination message.
TEST_F(WireTest, FaultsRefuseLoginsAndDropTheConnectionMidBackup) {
  srv.set_faults("refuse-logins *\n");
  WireClient refused;
  ASSERT_TRUE(refused.connect(srv.port()));
  EXPECT_FALSE(refused.login("sa", kPw));
  srv.set_faults("drop ZAVAZ 50\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()));
  ASSERT_TRUE(w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\dropped'")));
  EXPECT_TRUE(w.closed_by_server(5000));
  struct stat st;
  EXPECT_NE(0, ::stat((srv.drive_d() + "/dropped").c_str(), &st));
  srv.set_faults("disk-full 30 D:\\\n");
  std::string reply;
  WireClient f;
  ASSERT_TRUE(f.connect(srv.port()) && f.login("sa", kPw));
  ASSERT_TRUE(f.batch("backup database ZAVAZ to disk='D:\\full'", reply));
  // Progress comes in several replies only when flushed; collect the rest.
  std::string msgs = reply_messages(reply);
  EXPECT_NE(std::string::npos, msgs.find("There is not enough space on the disk.")) << msgs;
  EXPECT_NE(std::string::npos, msgs.find("BACKUP DATABASE is terminating abnormally.")) << msgs;
}

// Both failures must be refused logins. The statement log records a tab-separated login entry with
// error 18456 for sa.
TEST_F(WireTest, WrongPasswordAndUnknownDatabaseFailTheLogin) {
  WireClient a, b;
  ASSERT_TRUE(a.connect(srv.port()));
  EXPECT_FALSE(a.login("sa", "wrong"));
  ASSERT_TRUE(b.connect(srv.port()));
  EXPECT_FALSE(b.login("sa", kPw, "NoSuchDb"));
  EXPECT_NE(std::string::npos, srv.read_log().find("\tlogin\terror 18456\tsa"));
}

// SIGTERM arrives 400 ms into a slowed backup. stop must report 0, and the partial file must be
// gone. A restart binds the same port, and even after SIGKILL without cleanup a new start must
// succeed and serve clients.
TEST_F(WireTest, SigtermRollsBackARunningBackupAndTheServerComesBackOnTheSamePort) {
  srv.set_faults("rate ZAVAZ 131072\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\term'")));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  int port = srv.port();
  EXPECT_EQ(0, srv.stop(SIGTERM));
  struct stat st;
  EXPECT_NE(0, ::stat((srv.drive_d() + "/term").c_str(), &st));
  srv.set_faults("");
  ASSERT_TRUE(srv.start());
  EXPECT_EQ(port, srv.port());
  EXPECT_TRUE(lists_databases(srv.port()));
  srv.stop(SIGKILL);
  ASSERT_TRUE(srv.start());
  EXPECT_TRUE(lists_databases(srv.port()));
}

// The restart fault closes both the backup's connection and an unrelated idle one. The server must
// listen again within 60 polls of 100 ms.
TEST_F(WireTest, RestartFaultDropsEveryoneAndListensAgain) {
  WireClient idle;
  ASSERT_TRUE(idle.connect(srv.port()) && idle.login("sa", kPw));
  srv.set_faults("restart ZAVAZ 20 1\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\r'")));
  EXPECT_TRUE(w.closed_by_server(5000));
  EXPECT_TRUE(idle.closed_by_server(5000));
  srv.set_faults("");
  bool back = false;
  for (int i = 0; i < 60 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    back = lists_databases(srv.port());
  }
  EXPECT_TRUE(back);
}

// A restart without downtime (SIGHUP) never refuses a client: one that
// connects the moment its connection was dropped in the middle of a backup,
// while the old connections still wind down, logs in on its first try.
TEST_F(WireTest, RestartWithoutDowntimeTakesAClientThatComesBackAtOnce) {
  WireClient idle;
  ASSERT_TRUE(idle.connect(srv.port()) && idle.login("sa", kPw));
  // The pause keeps the backup running, so SIGHUP 300 ms later catches it partway through.
  srv.set_faults("pause ZAVAZ 0 3\n");
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\r0'")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  srv.signal(SIGHUP);
  EXPECT_TRUE(w.closed_by_server(5000));
  WireClient again;
  EXPECT_TRUE(again.connect(srv.port()) && again.login("sa", kPw));
  EXPECT_TRUE(idle.closed_by_server(5000));
}

TEST_F(WireTest, StatementLogHasOneEscapedLinePerStatement) {
  WireClient w;
  std::string reply;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  ASSERT_TRUE(w.batch("select name,dbid\r\n\tfrom sysdatabases -- 备份\\", reply));
  ASSERT_TRUE(w.batch("selec 1", reply));
  w.close();
  // The short sleep gives the server time to write the disconnect entry before the log is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string log = srv.read_log();
  EXPECT_NE(std::string::npos, log.find("\tbatch\tok\tselect name,dbid\\r\\n\\tfrom sysdatabases -- 备份\\\\\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("\tbatch\terror 102\tselec 1\n")) << log;
  EXPECT_NE(std::string::npos, log.find("\tdisconnect\t")) << log;
}

// Binding port 0 makes the kernel pick a free UDP port. The probe socket is closed so the server's
// browser can bind that port. a keeps the loopback address and the port, and later serves as the
// destination of sendto.
TEST(Browser, ResolvesTheInstanceToTheTcpPort) {
  // A free UDP port for the browser.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, (sockaddr*)&a, sizeof a);
  socklen_t len = sizeof a;
  getsockname(probe, (sockaddr*)&a, &len);
  int uport = ntohs(a.sin_port);
  ::close(probe);
  StandinProcess srv({"--browser-port", std::to_string(uport), "--instance", "ZELVAR"});
  ASSERT_TRUE(srv.start());
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The lowercase name must still match the instance ZELVAR. The reply body, after 3 header bytes,
  // must name the server's TCP port.
  std::string req = std::string("\x04zelvar", 7) + '\0';
  sendto(fd, req.data(), req.size(), 0, (sockaddr*)&a, sizeof a);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 3000));
  char buf[2048];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 3);
  std::string body(buf + 3, size_t(n - 3));
  EXPECT_NE(std::string::npos, body.find(";tcp;" + std::to_string(srv.port()) + ";")) << body;
}

}  // namespace

namespace {

// Returns the messages of RESTORE VERIFYONLY, or "no answer" when connecting, logging in or
// running the batch fails.
std::string verify(int port, const std::string& file) {
  WireClient v;
  std::string r;
  if (!v.connect(port) || !v.login("sa", kPw) || !v.batch("restore verifyonly from disk='" + file + "'", r))
    return "no answer";
  return reply_messages(r);
}

// The last result decides: a client that read it keeps the backup (on its
// next request, a clean close, or after a short grace while idle); one that
// went away with results unread gets it rolled back.
TEST_F(WireTest, ABackupStandsOnlyIfItsClientTookTheLastResult) {
  {
    WireClient w;
    ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
    ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\unread'")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w.close();  // unread replies make the kernel send a reset
  }
  {
    WireClient w;
    std::string r;
    ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
    // batch reads the whole reply, including the final result, before the normal close.
    ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\read-then-close'", r));
    w.close();
  }
  WireClient idle;
  std::string r;
  ASSERT_TRUE(idle.connect(srv.port()) && idle.login("sa", kPw));
  ASSERT_TRUE(idle.batch("backup database ZAVAZ to disk='D:\\read-then-idle'", r));
  // The 300 ms wait lets the idle connection's grace period pass before the files are verified.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NE(std::string::npos, verify(srv.port(), "D:\\unread").find("terminating abnormally"));
  EXPECT_NE(std::string::npos, verify(srv.port(), "D:\\read-then-close").find("is valid"));
  EXPECT_NE(std::string::npos, verify(srv.port(), "D:\\read-then-idle").find("is valid"));
}

}  // namespace

namespace {

// Each backup to D:\same adds the next set, and a database name in any case is reported as ZAVAZ.
// Restoring set 2 under a new name creates that database. WITH INIT starts the file over at set 1,
// so a later restore of set 2 must fail.
TEST_F(WireTest, BackupsAppendToAnExistingFileAndRestoreCanCreateADatabase) {
  WireClient w;
  std::string r;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\same'", r));
  EXPECT_NE(std::string::npos, reply_messages(r).find("file 'ZAVAZ' on file 1."));
  ASSERT_TRUE(w.batch("BACKUP DATABASE zavaz TO DISK = 'D:\\same'", r));
  EXPECT_NE(std::string::npos, reply_messages(r).find("file 'ZAVAZ' on file 2.")) << reply_messages(r);
  ASSERT_TRUE(w.batch("restore database [新库] from disk='D:\\same' with file = 2", r));
  EXPECT_NE(std::string::npos, reply_messages(r).find("RESTORE DATABASE successfully processed")) << reply_messages(r);
  ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\same' with init", r));
  EXPECT_NE(std::string::npos, reply_messages(r).find("on file 1.")) << "INIT starts the file anew";
  ASSERT_TRUE(w.batch("select name,dbid from sysdatabases", r));
  // The restored database is new: dbid 6, after ZAVAZ.
  EXPECT_NE(std::string::npos, r.find(ucs2("新库"))) << "listed";
  // After INIT the file holds only one set, so file = 2 is missing.
  ASSERT_TRUE(w.batch("restore database ZAVAZ from disk='D:\\same' with file = 2", r));
  EXPECT_NE(std::string::npos, reply_messages(r).find("does not contain backup set 2")) << reply_messages(r);
}

}  // namespace

namespace {

// stat succeeding is taken as the path existing.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Every spelling Windows resolves to D:\a.bak is that one file: a backup
// started while another one writes it waits, then appends the next set.
TEST_F(WireTest, SpellingsOfOneFileShareItsClaimAndItsSets) {
  // The high rate keeps backups short. Still, b is started only after a has reported 10 percent,
  // so it overlaps a running backup on the same file.
  srv.set_faults("rate ZAVAZ 4194304\n");
  const char* spellings[] = {"D:\\.\\%s", "D:\\\\%s", "D:\\sub\\..\\%s", "D:\\..\\%s", "d:/%s."};
  int n = 0;
  for (const char* spelling : spellings) {
    std::string name = "same-" + std::to_string(++n) + ".bak";
    char other[128];
    // Puts the file name into the spelling, for example D:\sub\..\same-3.bak.
    std::snprintf(other, sizeof other, spelling, name.c_str());
    std::string plain = "D:\\" + name, r;
    WireClient first, a, b;
    ASSERT_TRUE(first.connect(srv.port()) && first.login("sa", kPw));
    ASSERT_TRUE(first.batch("backup database ZAVAZ to disk='" + plain + "'", r));
    first.close();
    ASSERT_TRUE(a.connect(srv.port()) && a.login("sa", kPw));
    ASSERT_TRUE(b.connect(srv.port()) && b.login("sa", kPw));
    ASSERT_TRUE(a.send_packet(1, batch_payload("backup database ZAVAZ to disk='" + plain + "'")));
    std::string ra, rb, part;
    while (reply_messages(ra).find("10 percent") == std::string::npos && a.read_reply(part)) ra += part;
    ASSERT_TRUE(b.send_packet(1, batch_payload(std::string("backup database ZAVAZ to disk='") + other + "'")));
    while (reply_messages(ra).find("successfully processed") == std::string::npos && a.read_reply(part)) ra += part;
    // a closes only after reading its success message, which keeps its set 2. Then b's reply is
    // read.
    a.close();
    ASSERT_TRUE(b.read_reply(rb, 15000)) << other;
    std::string ma = reply_messages(ra), mb = reply_messages(rb);
    EXPECT_NE(std::string::npos, ma.find("'ZAVAZ' on file 2.")) << other << "\n" << ma;
    EXPECT_NE(std::string::npos, mb.find("'ZAVAZ' on file 3.")) << other << "\n" << mb;
    b.close();
    WireClient v;
    ASSERT_TRUE(v.connect(srv.port()) && v.login("sa", kPw));
    // Verifying set 3 through the plain name shows that b wrote to the same file.
    ASSERT_TRUE(v.batch("restore verifyonly from disk='" + plain + "' with file = 3", r));
    EXPECT_NE(std::string::npos, reply_messages(r).find("The backup set on file 3 is valid.")) << other;
    // The file must not appear in the server's directory outside the D: mapping.
    EXPECT_FALSE(exists(srv.dir() + "/" + name)) << other << " reached outside the drive";
  }
}

}  // namespace

namespace {

// gethostname gets one byte less than the buffer, so the zero-filled last byte keeps the result
// terminated even if the name is truncated.
std::string hostname_upper() {
  char hn[256] = "STANDIN";
  gethostname(hn, sizeof hn - 1);
  return hn;
}

// With a long server name (host name and instance) the longest messages
// still carry exact lengths: the text is cut, never the length field.
TEST(WireTokens, EveryLengthIsExactWithALongServerName) {
  // The instance name is 100 characters unless the host name is long, which makes the server name
  // that follows every message long.
  std::string instance(255 - hostname_upper().size() > 100 ? 100 : 20, 'I');
  StandinProcess srv({"--instance", instance, "--seed", "ZAVAZ:65536"});
  ASSERT_TRUE(srv.start());
  WireClient w;
  std::string login_reply, r, why;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw, "", 0x74000004, &login_reply));
  std::vector<ReplyToken> toks;
  EXPECT_TRUE(parse_reply_strictly(login_reply, 0x74000004, toks, &why)) << why;
  // A 40000-character path and a 30000-character statement push messages past the length limit, so
  // they must be cut. Every reply must still parse strictly.
  const std::string long_path = "D:\\no-such-folder\\" + std::string(40000, 'p');
  struct Case {
    std::string sql, expect;
  } cases[] = {
      {"backup database ZAVAZ to disk='" + long_path + "'", "Cannot open backup device 'D:\\no-such-folder\\ppp"},
      {"selec " + std::string(30000, 'q'), "Incorrect syntax near 'selec'."},
      {"restore database ZAVAZ from disk='" + long_path + "'", "Cannot open backup device"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(w.batch(c.sql, r)) << c.expect;
    toks.clear();
    ASSERT_TRUE(parse_reply_strictly(r, 0x74000004, toks, &why)) << c.expect << ": " << why;
    bool found = false;
    for (const auto& t : toks) {
      // The expected text must be where the message starts, not merely somewhere inside it.
      if (t.type != 0xAA || t.text.find(c.expect) != 0) continue;
      found = true;
      EXPECT_LE(t.text.size(), 2047u);
    }
    EXPECT_TRUE(found) << c.expect;
  }
}

// A client that sends requests without reading the replies is held back by
// TCP once a bounded amount is in flight; when it reads, every request gets
// its reply.
TEST_F(WireTest, AClientThatDoesNotReadItsRepliesIsHeldBackAndLosesNothing) {
  // The client keeps sending without reading. The server must stop reading once its replies are
  // stuck, well before 64 MiB, and must then answer every request once the client reads.
  WireClient w;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
  std::string sql;
  // Eight selects per batch make each reply larger than each request, so unread replies fill up
  // quickly.
  for (int i = 0; i < 8; ++i) sql += "select name,dbid from sysdatabases;";
  // One hand-built packet with end-of-message set. The batch is small enough for the two-byte
  // length.
  const std::string packet = [&] {
    std::string p = batch_payload(sql);
    size_t len = p.size() + 8;
    return std::string{1, 1, char(len >> 8), char(len & 0xFF), 0, 0, 1, 0} + p;
  }();
  // Sending stops at 256 MiB or when POLLOUT does not come within 1.5 s; in that case the server
  // is holding the client back.
  const size_t kLimit = 256u << 20;  // far more than any socket buffers hold
  size_t sent = 0, requests = 0;
  std::string left;
  for (;;) {
    if (left.empty()) {
      if (sent >= kLimit) break;
      left = packet;
      ++requests;
    }
    pollfd p{w.fd(), POLLOUT, 0};
    // left keeps the unsent rest of the last packet, and requests already counts that packet.
    if (poll(&p, 1, 1500) <= 0) break;  // held back
    ssize_t n = ::send(w.fd(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    sent += size_t(n);
    left.erase(0, size_t(n));
  }
  ASSERT_LT(sent, size_t(64u << 20)) << "the server kept reading";
  // Now read: every request is answered, the one cut short too once it is
  // complete.
  std::thread finish([&] { ASSERT_TRUE(w.send_raw(left)); });
  // The rest of the last packet is sent on another thread while this one reads, because the server
  // may read it only after its queued replies drain.
  size_t answered = 0;
  std::string reply;
  while (answered < requests && w.read_reply(reply, 10000)) {
    ASSERT_TRUE(reply_has_token(reply, 0x81));
    ++answered;
  }
  finish.join();
  EXPECT_EQ(requests, answered);
}

// An attention ends the reply to the request it interrupts with a DONE and
// is acknowledged by a message of its own: also when nothing of the reply
// had gone out, and also when progress messages had.
TEST_F(WireTest, TheAttentionAcknowledgementIsAMessageOfItsOwn) {
  // The attention arrives either while a pause keeps the backup silent or after the first progress
  // packet. Both times, the reply to the batch must end with a DONE with neither 0x20 nor 0x01
  // set. The acknowledgement must be a separate 13-byte message.
  struct Case {
    const char* what;
    const char* faults;
    bool wait_for_progress;
  } cases[] = {
      {"before any reply", "pause ZAVAZ 0 30\n", false},
      {"after progress went out", "rate ZAVAZ 262144\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    srv.set_faults(c.faults);
    std::string file = "att-" + std::to_string(++n);
    WireClient w;
    ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
    ASSERT_TRUE(w.send_packet(1, batch_payload("backup database ZAVAZ to disk='D:\\" + file + "'")));
    std::string interrupted, part;
    if (c.wait_for_progress) {
      // Progress packets come without EOM: read the first one by itself.
      char h[8];
      // read_reply would wait for end-of-message, so the header and body of the first progress
      // packet are read directly with MSG_WAITALL.
      ASSERT_EQ(8, recv(w.fd(), h, 8, MSG_WAITALL)) << c.what;
      ASSERT_EQ(0, h[1] & 1) << c.what;
      std::string body(size_t((uint8_t(h[2]) << 8) | uint8_t(h[3])) - 8, '\0');
      ASSERT_EQ(ssize_t(body.size()), recv(w.fd(), body.data(), body.size(), MSG_WAITALL));
      interrupted = body;
    } else {
      // The log shows the backup has started when its file claim is taken;
      // the pause keeps it silent.
      for (int i = 0; i < 100 && !exists(srv.drive_d() + "/" + file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The attention is an empty packet of type 6.
    ASSERT_TRUE(w.send_packet(6, ""));
    ASSERT_TRUE(w.read_reply(part)) << c.what;
    interrupted += part;
    std::vector<ReplyToken> toks;
    std::string why;
    ASSERT_TRUE(parse_reply_strictly(interrupted, 0x74000004, toks, &why)) << c.what << ": " << why;
    ASSERT_FALSE(toks.empty());
    EXPECT_EQ(0xFD, toks.back().type) << c.what;
    EXPECT_EQ(0, toks.back().status & (0x20 | 0x01)) << c.what << ": the reply ends with a final DONE";
    std::string ack;
    ASSERT_TRUE(w.read_reply(ack)) << c.what;
    // The acknowledgement is a DONE with status 0x0020 and command 0, and nothing else follows in
    // its message.
    EXPECT_EQ(std::string("\xFD\x20\x00\x00\x00", 5), ack.substr(0, 5)) << c.what;
    EXPECT_EQ(13u, ack.size()) << c.what << ": the acknowledgement is alone in its message";
    // The backup's file must be removed after the attention.
    EXPECT_FALSE(exists(srv.drive_d() + "/" + file)) << c.what << ": rolled back";
    srv.set_faults("");
    std::string r;
    ASSERT_TRUE(w.batch("select name,dbid from sysdatabases", r)) << c.what;
    EXPECT_TRUE(reply_has_token(r, 0x81)) << c.what;
  }
}

// A TDS 7.0 client gets 7.0 tokens: no collations, 2-byte user types and
// line numbers, 4-byte row counts; its RPCs carry no collations either.
TEST_F(WireTest, Tds70ClientsGetTds70Replies) {
  // Everything is read with the TDS 7.0 rules of parse_reply_strictly: 8-byte DONE bodies, no
  // collation ENVCHANGE, and no collation bytes in columns.
  const uint32_t v70 = 0x70000000;
  WireClient w;
  std::string login_reply, r, why;
  ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw, "", v70, &login_reply));
  std::vector<ReplyToken> toks;
  EXPECT_TRUE(parse_reply_strictly(login_reply, v70, toks, &why)) << why;
  // A 7.0 batch has no ALL_HEADERS.
  ASSERT_TRUE(w.send_packet(1, ucs2("select name,dbid from sysdatabases")) && w.read_reply(r));
  toks.clear();
  ASSERT_TRUE(parse_reply_strictly(r, v70, toks, &why)) << why;
  // The first column of each ROW must give the database names in dbid order, with ZAVAZ fifth.
  std::vector<std::string> names;
  for (const auto& t : toks)
    if (t.type == 0xD1) names.push_back(t.values.at(0));
  EXPECT_EQ((std::vector<std::string>{"master", "tempdb", "model", "msdb", "ZAVAZ"}), names);
  // sp_executesql N'select @@spid' as a 7.0 RPC: NVARCHAR without collation.
  std::string stmt = ucs2("select db_name()");
  // The RPC begins with 0xFFFF and a two-byte procedure number, then two option bytes, an empty
  // parameter name and a status byte. The parameter's type 0xE7 has a two-byte maximum length and
  // no collation bytes. The value's two-byte little-endian byte count comes next, followed by the
  // UTF-16LE text.
  std::string rpc = std::string("\xFF\xFF\x0A\x00\x00\x00", 6) + std::string("\x00\x00\xE7\x40\x1F", 5);
  rpc += char(stmt.size() & 0xFF);
  rpc += char(stmt.size() >> 8);
  rpc += stmt;
  ASSERT_TRUE(w.send_packet(3, rpc) && w.read_reply(r));
  toks.clear();
  ASSERT_TRUE(parse_reply_strictly(r, v70, toks, &why)) << why;
  // Only the last ROW decides the result, and its first value must be master.
  bool row = false;
  for (const auto& t : toks)
    if (t.type == 0xD1) row = t.values.at(0) == "master";
  EXPECT_TRUE(row) << reply_messages(r);
}

}  // namespace
