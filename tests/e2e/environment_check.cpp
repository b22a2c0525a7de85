// What every end-to-end row needs from the test script, checked once before
// the first row: without it a row would fail for a reason far from its own,
// or not run at all. A fatal failure here fails the run.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/e2e/environment.h"

namespace {

class ScriptEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The program's texts are GBK: under another code page every text
    // compared would differ.
    ASSERT_EQ(936u, GetACP()) << "the Wine prefix's code page is not GBK (LANG/LC_ALL zh_CN.GBK)";
    ASSERT_FALSE(EnvOr("ODBCSYSINI").empty()) << "ODBCSYSINI: no ODBC set-up naming the \"SQL Server\" driver";
    // The smoke run installs the program first and starts its own server.
    if (EnvOr("ZELVAR_SMOKE32") == "1") return;
    ASSERT_TRUE(FileExists(ProgramPath())) << "ZELVAR_PROGRAM: no program at '" << ProgramPath() << "'";
    const std::string standin = EnvOr("ZELVAR_STANDIN_WIN");
    ASSERT_TRUE(!standin.empty() && FileExists(standin)) << "ZELVAR_STANDIN_WIN: no stand-in at '" << standin << "'";
    ASSERT_TRUE(FileExists(WorkDir())) << "ZELVAR_WORK: no folder '" << WorkDir() << "'";
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ScriptEnvironment);

}  // namespace
