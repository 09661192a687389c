// SPDX-License-Identifier: LicenseRef-proprietary
// Turning on Android fast mode from the window: Google's platform-tools
// fetched from the download address (here a zip served on loopback whose adb
// hands over to Debian's) and a real adb server started from them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <thread>

#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "testing/temp_dir.h"
#include "window/app.h"

namespace cvn::window {
namespace {

using ::testing::HasSubstr;

// A zip holding one executable "platform-tools/adb" with this content.
std::string zipOfAdb(const std::string& script, const std::string& where) {
  int err = 0;
  zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  // The final 0 tells libzip not to free the buffer. It reads the script only while closing the
  // archive, so the string has to live until zip_close.
  zip_source_t* src = zip_source_buffer(z, script.data(), script.size(), 0);
  zip_int64_t i = zip_file_add(z, "platform-tools/adb", src, ZIP_FL_ENC_UTF_8);
  // For a Unix entry the upper 16 bits of the attributes hold the file mode, hence the shift.
  // Octal 0100755 is a regular file with rwxr-xr-x, which marks adb as executable in the archive.
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                   static_cast<zip_uint32_t>(0100755) << 16);
  // The archive is written to disk here, so reading it back has to come after this call.
  EXPECT_EQ(zip_close(z), 0);
  return platform::ReadFile(where).value_or("");
}

TEST(EnableFast, FetchesThePlatformToolsAndStartsAdb) {
  testing::TempDir home, work, noTools;
  const std::string savedPath = platform::Getenv("PATH").value_or("");
  ::setenv("PATH", noTools.path().c_str(), 1);  // no adb to fall back on
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(testing::FreePort()).c_str(), 1);
  // The script points HOME and TMPDIR at the work folder, so adb keeps its keys and log out of the
  // real user's folders. exec replaces the shell with adb, and "$@" passes the arguments on
  // unchanged.
  const std::string zip = zipOfAdb(
      "#!/bin/sh\nHOME=" + work.path() + " TMPDIR=" + work.path() + " exec /usr/bin/adb \"$@\"\n",
      work / "tools.zip");
  httplib::Server http;
  http.Get("/platform-tools-latest-linux.zip",
           [&](const httplib::Request&, httplib::Response& res) {
             res.set_content(zip, "application/zip");
           });
  // Binding before the thread starts makes the port known here, for the address below.
  const int port = http.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { http.listen_after_bind(); });
  // Requests and the later stop() need a server that is already running.
  while (!http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto app = New();
  app->Home = home.path();
  app->Devices = [] { return Devices{}; };
  ::setenv("CVN_TOOLS_URL", (base + "/gone.zip").c_str(), 1);
  // No handler is registered for /gone.zip, so the server answers 404. The same app is used again
  // below, which shows that a failed download doesn't prevent a later attempt.
  auto missing = app->EnableFast();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Text(), HasSubstr("download platform-tools: "));
  EXPECT_THAT(missing.error().Text(), HasSubstr("404"));

  ::setenv("CVN_TOOLS_URL", (base + "/platform-tools-latest-linux.zip").c_str(), 1);
  auto ok = app->EnableFast();
  EXPECT_TRUE(ok) << ok.error().Text();
  // Listing needs a server that answers, so this checks that adb was started as well as unpacked.
  auto listed = links::adb::List();
  EXPECT_TRUE(listed) << listed.error().Text();
  EXPECT_TRUE(home.Has("platform-tools/adb"));

  (void)platform::RunProgram(home / "platform-tools/adb", {"kill-server"});
  http.stop();
  // listen_after_bind returns once the server is stopped. The thread must be joined, because
  // destroying a joinable std::thread ends the program.
  serving.join();
  ::unsetenv("CVN_TOOLS_URL");
  ::unsetenv("ANDROID_ADB_SERVER_PORT");
  ::setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace cvn::window
