// The backup and restore statements on any database name, folder and path,
// read back the way the server reads what ExecuteSql sends: the database must
// come out as one identifier and the file as one literal, and for text made of
// whole characters they must carry exactly what was typed. The first byte
// splits the rest into name, folder and path. The whole rest, protected from
// the bracket rewrite and rewritten, must come back as it was.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "backup/statements.h"
#include "connection/bracket_rewrite.h"
#include "tests/support/statement_reader.h"

namespace {

using namespace statement_reader;

// 2015年12月29日10时 in GBK, as the program's clock text has it.
const char kTime[] =
    "2015\xC4\xEA"
    "12\xD4\xC2"
    "29\xC8\xD5"
    "10\xCA\xB1";
// What the program puts after the time, without the closing quote.
std::string Suffix() {
  const std::string head = "backup database x to disk='";
  const std::string whole = BackupStatement("x", "", "");
  return whole.substr(head.size(), whole.size() - head.size() - 1);
}
const std::string kSuffix = Suffix();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string all(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (all.find('\0') != std::string::npos) return 0;  // texts never hold a zero byte
  const std::size_t cut1 = data[0] % (all.size() + 1);
  const std::size_t cut2 = cut1 + data[1] % (all.size() - cut1 + 1);
  const std::string name = all.substr(0, cut1), folder = all.substr(cut1, cut2 - cut1), path = all.substr(cut2);

  for (char quote : {'"', ' '}) {
    // Any text, protected, comes through the rewrite as it was.
    if (RewriteBrackets(ProtectFromBracketRewrite(all), quote) != all) std::abort();
    const std::string backup = RewriteBrackets(BackupStatement(name, folder, kTime), quote);
    const auto b = Parse(backup, "backup database ", " to disk='");
    if (!b) std::abort();
    const std::string restore = RewriteBrackets(RestoreStatement(name, path), quote);
    const auto r = Parse(restore, "RESTORE DATABASE ", " FROM disk='");
    if (!r) std::abort();
    if (r->identifier != b->identifier) std::abort();

    if (WholeCharacters(folder) && b->literal != folder + kTime + kSuffix) std::abort();
    if (WholeCharacters(path) && r->literal != path) std::abort();
    if (WholeCharacters(name) && b->identifier != ExpectedIdentifier(name, b->sentName)) std::abort();
  }
  return 0;
}
