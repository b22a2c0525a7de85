// The bracket rewrite and the statement builders on any input: the first byte
// splits the rest into a database name and a folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backup/statements.h"
#include "connection/odbc_text.h"

namespace {

// Quotes outside double-byte characters; a statement that reaches the server
// must close every literal it opens.
size_t Quotes(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      ++i;
      continue;
    }
    n += b == '\'';
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (all.find('\0') != std::string::npos) return 0;  // texts never hold a zero byte
  const size_t cut = data[0] % (all.size() + 1);
  const std::string name = all.substr(0, cut), folder = all.substr(cut);

  const std::string rewritten = RewriteBrackets(all, '"');
  if (rewritten.size() > all.size()) std::abort();

  for (const std::string& statement : {BackupStatement(name, folder, "2015年12月29日"), RestoreStatement(name, folder)}) {
    const std::string sent = RewriteBrackets(statement, '"');
    if (sent.empty() || sent.back() != '\'') std::abort();
    // Folder quotes are doubled, so only an odd name can unbalance the text;
    // a name that is not a plain identifier goes inside one delimited name.
    if (Quotes(name) == 0 && Quotes(sent) % 2 != 0) std::abort();
  }
  return 0;
}
