// tds_standin: a small TDS server that behaves like SQL Server for what the
// backup program and its tests send. See README.md.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"

namespace {

// Set only while run() is going, so a signal that arrives after run returns finds nothing to act
// on.
standin::Server* g_server = nullptr;

void on_signal(int sig) {
  if (!g_server) return;
  // SIGHUP asks for a restart. SIGTERM and SIGINT, the other signals routed here, ask for a stop.
  if (sig == SIGHUP)
    g_server->request_restart(0);
  else
    g_server->request_stop();
}

int usage(const char* why) {
  std::fprintf(stderr,
               "tds_standin: %s\n"
               "usage: tds_standin --data DIR [--host 127.0.0.1] [--port 1433] [--browser-port 1434]\n"
               "                   [--instance SQLEXPRESS] [--login USER:PASSWORD]... [--drive D=/abs/dir]...\n"
               "                   [--seed NAME:BYTES]... [--log FILE] [--faults FILE] [--ready-file FILE]\n"
               "                   [--commit-grace SECONDS]\n",
               why);
  // 2 is the exit status main returns for every bad command line.
  return 2;
}

bool split(const std::string& s, char sep, std::string& a, std::string& b, bool last = false) {
  // With last set the split is at the final separator, so --seed a:b:100 gives name a:b and 100
  // bytes. --login splits at the first colon, so sa:p:w gives password p:w.
  auto p = last ? s.rfind(sep) : s.find(sep);
  if (p == std::string::npos) return false;
  a = s.substr(0, p);
  b = s.substr(p + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Config cfg;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // Both branches give 0, so help prints the usage text yet exits successfully.
    if (opt == "--help" || opt == "-h") return usage("help") == 2 ? 0 : 0;
    // Every option other than --help takes a value, so an option in last place is an error.
    if (i + 1 >= argc) return usage(("missing value for " + opt).c_str());
    std::string v = argv[++i];
    std::string a, b;
    if (opt == "--data")
      cfg.data_dir = v;
    else if (opt == "--host")
      cfg.host = v;
    else if (opt == "--port")
      cfg.port = std::atoi(v.c_str());
    else if (opt == "--browser-port")
      cfg.browser_port = std::atoi(v.c_str());
    else if (opt == "--instance")
      cfg.instance = v;
    else if (opt == "--login") {
      if (!split(v, ':', a, b)) return usage("--login wants USER:PASSWORD");
      cfg.logins.push_back({a, b});
    } else if (opt == "--drive") {
      // Exactly one character must come before '=' and the path must start with '/'.
      if (!split(v, '=', a, b) || a.size() != 1 || b.empty() || b[0] != '/') return usage("--drive wants D=/abs/dir");
      cfg.drives.add(a[0], b);
    } else if (opt == "--seed") {
      if (!split(v, ':', a, b, true)) return usage("--seed wants NAME:BYTES");
      // strtoull reads leading digits only, so a count with none becomes 0.
      cfg.seeds.push_back({a, std::strtoull(b.c_str(), nullptr, 10)});
    } else if (opt == "--log")
      cfg.log_path = v;
    else if (opt == "--faults")
      cfg.faults_path = v;
    else if (opt == "--ready-file")
      cfg.ready_file = v;
    else if (opt == "--commit-grace")
      cfg.commit_grace_seconds = std::atof(v.c_str());
    else
      return usage(("unknown option " + opt).c_str());
  }
  if (cfg.data_dir.empty()) return usage("--data is required");
  // Only the range is checked. A port that atoi cannot read becomes 0 and is accepted.
  if (cfg.port < 0 || cfg.port > 65535 || cfg.browser_port < 0 || cfg.browser_port > 65535)
    return usage("port out of range");

  // Ignored so that writing to a socket the client closed fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  standin::Server server(cfg);
  std::string err;
  if (!server.start(&err)) {
    std::fprintf(stderr, "tds_standin: %s\n", err.c_str());
    return 1;
  }
  // Set before the handlers are installed, and only after start() succeeded.
  g_server = &server;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  int rc = server.run();
  // Cleared before server goes out of scope, so a late signal finds no server.
  g_server = nullptr;
  return rc;
}
