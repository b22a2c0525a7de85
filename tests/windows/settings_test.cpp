// The settings file through the platform's private-profile functions.
#include <gtest/gtest.h>

#include "win32/ini_settings.h"
#include "tests/windows/window_fixture.h"

class SettingsFileTest : public ::testing::Test {
 protected:
  // TearDown clears attributes before deleting, since DeleteFileA refuses a read-only file.
  void SetUp() override { path_ = NewTempFile("settings"); }
  void TearDown() override {
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path_.c_str());
  }
  std::string path_;
};

TEST_F(SettingsFileTest, MissingFileKeyOrValueReadAsEmpty) {
  // The file does not exist yet here; reading must give an empty value rather than fail.
  IniSettings s(path_);
  EXPECT_EQ("", s.ReadSetting("ip"));
  WriteFileBytes(path_, "[sql]\r\nip=\r\nyhm=sa\r\n[other]\r\nmm=41,\r\n");
  EXPECT_EQ("", s.ReadSetting("ip"));
  EXPECT_EQ("sa", s.ReadSetting("yhm"));
  EXPECT_EQ("", s.ReadSetting("mm")) << "only section sql counts";
}

TEST_F(SettingsFileTest, EmptyValueKeepsTheKey) {
  IniSettings s(path_);
  EXPECT_EQ(1, s.WriteSetting("lj7", "E:\\"));
  EXPECT_EQ(1, s.WriteSetting("lj7", ""));
  EXPECT_NE(std::string::npos, FileBytes(path_).find("lj7="));
  EXPECT_EQ("", s.ReadSetting("lj7"));
}

TEST_F(SettingsFileTest, GbkValuesRoundTripByteForByte) {
  IniSettings s(path_);
  // Includes raw GBK lead and trail bytes at both ends of their ranges and inner runs of spaces,
  // which must come back without trimming or conversion.
  const std::string values[] = {"D:\\备份\\数据库\\", "库甲", "\x81\x40\xfe\xfe", "a b  c", "1.5"};
  for (const std::string& v : values) {
    s.WriteSetting("SJKM", v);
    EXPECT_EQ(v, s.ReadSetting("SJKM"));
  }
}

TEST_F(SettingsFileTest, LongValuesAreCutAt10239Bytes) {
  IniSettings s(path_);
  // 10239 fits exactly, 10240 is one byte over and 20000 far over; all three must read back as the
  // first 10239 bytes.
  for (size_t n : {10239u, 10240u, 20000u}) {
    std::string v(n, 'x');
    v[0] = 'A';
    WriteFileBytes(path_, "[sql]\r\nlj=" + v + "\r\nlj7=after\r\n");
    std::string read = s.ReadSetting("lj");
    EXPECT_EQ(10239u, read.size()) << n;
    EXPECT_EQ(v.substr(0, 10239), read);
    // The cut must not swallow the following line: the next key still reads.
    EXPECT_EQ("after", s.ReadSetting("lj7"));
  }
}

TEST_F(SettingsFileTest, GarbageAndInvalidBytesDoNotHurtTheKeysAround) {
  WriteFileBytes(path_, std::string("\x81\x82 garbage\r\n[sql]\r\n=novalue\r\nnoequals\r\n\x80\x80\x80=\xa1\r\n"
                                    "lj=D:\\\r\n[[[\r\n") +
                            std::string(3000, '\x81') + "\r\n");
  IniSettings s(path_);
  // Stray bytes before any section, a key with no name, a line with no '=', invalid lead bytes, an
  // unclosed section header and 3000 lead bytes all sit around lj.
  EXPECT_EQ("D:\\", s.ReadSetting("lj"));
  EXPECT_EQ(1, s.WriteSetting("sj", "2"));
  EXPECT_EQ("2", s.ReadSetting("sj"));
  EXPECT_EQ("D:\\", s.ReadSetting("lj"));
}

// A file the platform will not let us rewrite (another program holds it
// open without sharing; a read-only attribute does not stop root under Wine).
TEST_F(SettingsFileTest, RefusedWriteKeepsTheContent) {
  IniSettings s(path_);
  s.WriteSetting("lj", "D:\\keep\\");
  // Share mode 0 keeps anyone else from opening the file while lock is held, so WriteSetting must
  // report 0.
  HANDLE lock = CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);
  EXPECT_EQ(0, s.WriteSetting("lj", "X:\\"));
  CloseHandle(lock);
  EXPECT_EQ("D:\\keep\\", s.ReadSetting("lj"));
}

// A window over a damaged file starts, works and changes nothing it did not write.
TEST_F(SettingsFileTest, WindowStartsOverAHugeOrDamagedFile) {
  std::string huge(20000, 'q');
  WriteFileBytes(path_, "garbage\r\n[sql]\r\nlj=" + huge + "\r\nlj7=\xfe\r\nSJKM=\x81\r\n");
  RecordingSettings settings(path_);
  {
    MainWindow w(GetModuleHandleA(nullptr), settings, "C:\\Zelvar");
    ASSERT_TRUE(w.Load());
    Pump();
    EXPECT_EQ("D:\\", w.Text(Control::编辑框4)) << "without ip the defaults stay";
    EXPECT_TRUE(settings.writes.empty());
    w.SetText(Control::编辑框8, "F:\\new\\");
  }
  Pump();
  // Destroying the window at the end of the block writes lj8; lj still reads as before, cut at
  // 10239 bytes.
  EXPECT_EQ("F:\\new\\", settings.ReadSetting("lj8"));
  EXPECT_EQ(huge.substr(0, 10239), settings.ReadSetting("lj"));
}
