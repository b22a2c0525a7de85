// The handlers against a live stand-in server: drives D, E and F backed by
// folders, the databases ZAVAZ and my-db, the default login, and a fixed port
// so that the server can be stopped and started again where the program
// expects it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/native/support/fake_ui.h"
#include "tests/native/support/standin.h"

// The program's texts are GBK; the server keeps names and logs statements in UTF-8.
std::string GbkToUtf8(const std::string& gbk);

class LiveServerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  testsupport::StandIn& server() { return *server_; }
  // Stops the server and starts it again on the same port with the same data.
  void RestartServer();

  // What the connect button saves for this server, plus folders D:\, E:\ and
  // F:\, an interval of 1 hour and the database ZAVAZ.
  void SaveSettings(FakeSettings& settings) const;
  // Saved settings and a start-up sequence that connected.
  void StartConnected(FakeProgram& app);

  // The file behind a server path D:\<name> (name in GBK), on this machine,
  // whichever of GBK and UTF-8 the server named it in.
  std::string FileOnDrive(char drive, const std::string& gbkName) const;
  std::vector<std::string> FilesOnDrive(char drive) const;
  // Logged statements (UTF-8) that contain the given text (GBK).
  std::vector<std::string> StatementsWith(const std::string& gbkText) const;

  static const char kPassword[];

 private:
  int port_ = 0;
  std::unique_ptr<testsupport::StandIn> server_;
};
