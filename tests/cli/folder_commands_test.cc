// SPDX-License-Identifier: LicenseRef-proprietary
#include <gtest/gtest.h>

#include "base/json.h"
#include "cli_fixture.h"
#include "folder/config.h"
#include "folder/folder.h"

namespace cvn::cli {
namespace {

// Runs folder set and status as whole commands and checks what they print and what they leave on
// disk. The work directory plays the Computer folder, with its state under .cvn, and the home
// directory holds the saved config from which a later status learns the folder. Tests that need a
// known phone, past progress or damaged state write the .cvn files themselves after setting the
// folder, so no Sync has to run.
TEST_F(CliTest, FolderSetThenStatus) {
  auto set = run({"--json", "folder", "set", work.path()});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "{\"folder\":\"" + work.path() + "\",\"syncId\":\"\"}\n");
  EXPECT_TRUE(work.Has(".cvn/folder.json"));
  EXPECT_EQ(folder::LoadConfig(home.path()).value().Folder, work.path());

  auto text = run({"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.out, "Computer folder: " + work.path() + "\nSync running: false\n");

  auto doc = run({"status", "--json"});
  EXPECT_EQ(doc.code, 0);
  // Read back from the saved config, since the test has no fixed id to compare with.
  std::string id = folder::LoadConfig(home.path()).value().ComputerID;
  EXPECT_EQ(doc.out, "{\"folder\":\"" + work.path() + "\",\"computerId\":\"" + id +
                         "\",\"syncId\":\"\",\"syncing\":false,\"phone\":null,\"freeBytes\":0,"
                         "\"reserveBytes\":0,\"last\":null}\n");
}

TEST_F(CliTest, FolderSetTakesRelativePathsAndRefusesFiles) {
  std::string file = work.Write("a.txt", "x");
  auto r = run({"folder", "set", file});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "cvn: " + file + " is not a folder\n");
  auto missing = run({"folder", "set", work / "none"});
  EXPECT_EQ(missing.err, "cvn: " + work / "none" + " is not a folder\n");
  // A refused folder must not leave a half-written config in the home.
  EXPECT_FALSE(home.Has("desktop.json.cvpart"));
}

TEST_F(CliTest, StatusShowsLastPhoneAndLastCompleteProgressLine) {
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  work.Write(".cvn/phone.json", R"({"phone":{"name":"Pixel","model":"P8","platform":"android"},)"
                                R"("state":{"freeBytes":12345678901,"reserveBytes":1000}})");
  // The third line breaks off without a newline, as when status reads during a write. It must be
  // skipped, which makes the "sent" line the last one. The free space above is shown in decimal
  // units: 12345678901 bytes become 12.3 GB.
  work.Write(
      ".cvn/progress.jsonl",
      "{\"event\":\"start\",\"t\":1}\n{\"event\":\"sent\",\"n\":2,\"t\":2}\n{\"event\":\"se");
  auto text = run({"status"});
  EXPECT_EQ(text.out, "Computer folder: " + work.path() +
                          "\nSync running: false\nLast phone: Pixel (P8), 12.3 GB free\n");
  auto doc = run({"--json", "status"});
  auto parsed = json::Parse(doc.out).value();
  EXPECT_EQ(parsed["phone"]["name"], "Pixel");
  EXPECT_EQ(parsed["freeBytes"], 12345678901);
  EXPECT_EQ(parsed["reserveBytes"], 1000);
  EXPECT_EQ(json::Line(parsed["last"]), R"({"event":"sent","n":2,"t":2})");
}

TEST_F(CliTest, StatusSeesARunningSync) {
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  auto f = folder::OpenFolder(work.path()).value();
  // Taken in this same process, so the running state has to show without a second cvn. The result
  // is kept in a variable that lives past the status run.
  auto held = f.Lock();
  ASSERT_TRUE(held);
  auto r = run({"status"});
  EXPECT_NE(r.out.find("Sync running: true"), std::string::npos);
}

TEST_F(CliTest, DamagedFolderStateFails) {
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  work.Write(".cvn/folder.json", "{");
  auto r = run({"--json", "status"});
  EXPECT_EQ(r.code, 1);
  auto doc = json::Parse(r.out).value();
  EXPECT_EQ(doc["state"], "error");
  // Only the start is compared, up to the file's path; what follows is left open.
  EXPECT_TRUE(doc["error"].get<std::string>().starts_with("read " + work / ".cvn/folder.json"));
}

}  // namespace
}  // namespace cvn::cli
