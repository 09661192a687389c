// SPDX-License-Identifier: LicenseRef-proprietary
// The fast-mode link against the real adb server with fake devices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "links/adb/adb.h"
#include "links/adb/adb_fixture.h"
#include "links/adb/wire.h"
#include "platform/platform.h"

namespace cvn::links::adb {
namespace {

using testing::AdbPhone;
using testing::AdbServer;
using ::testing::HasSubstr;
using testing::TempDir;

// Drives the link's listing, opening, file transfer, shell commands and server start through the
// fixture's server and devices, and judges the results from the returned error texts and from the
// files in the folder behind the device. Listing tests add devices to an AdbServer themselves;
// most transport tests take an AdbPhone and build a Transport from its serial. Refusals, shell
// noise and a lost connection are scripted on the device before the call that should meet them.
// The start tests replace a process-wide hook or PATH and put it back afterwards.
TEST(AdbList, EveryStateAsTheServerListsIt) {
  AdbServer server;
  // Of the three roots, just the first gets the export folder, and that folder is the difference
  // between ready and app_missing. The unauthorized and offline devices can share the third root,
  // as neither expected result depends on its content.
  TempDir ready, missing, other;
  ASSERT_TRUE(platform::MkdirAll(ready / "Download/Ondrel Export"));
  struct Case {
    const char* what;
    std::string root;
    fakeadbd::Mode mode;
    std::string model;
    struct {
      std::string Name, Model, State, Error;
    } want;
  };
  // The name is expected to be the model with underscores turned into blanks, Pixel_7_Pro giving
  // Pixel 7 Pro. An unauthorized or offline device is listed with both empty, even though the fake
  // was given the model x.
  const Case cases[] = {
      {"ready",
       ready.path(),
       fakeadbd::Mode::Device,
       "Pixel_7_Pro",
       {"Pixel 7 Pro", "Pixel_7_Pro", "ready", ""}},
      {"app missing",
       missing.path(),
       fakeadbd::Mode::Device,
       "Galaxy",
       {"Galaxy", "Galaxy", "app_missing", ""}},
      {"unauthorized",
       other.path(),
       fakeadbd::Mode::Unauthorized,
       "x",
       {"", "", "unauthorized", ""}},
      {"offline", other.path(), fakeadbd::Mode::Silent, "x", {"", "", "error", "adb: offline"}},
  };
  // Keyed by serial, so that the checks do not depend on the order of the list. The pointers refer
  // to elements of cases, which outlives the map's use.
  std::map<std::string, const Case*> bySerial;
  for (const auto& c : cases) {
    bySerial[server.Add(c.root, c.mode, c.model).Serial()] = &c;
  }
  auto list = List();
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 4u);
  for (const auto& d : *list) {
    ASSERT_TRUE(bySerial.contains(d.ID)) << d.ID;
    const Case& c = *bySerial[d.ID];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(d.Name, c.want.Name);
    EXPECT_EQ(d.Model, c.want.Model);
    EXPECT_EQ(d.State, c.want.State);
    EXPECT_EQ(d.Error, c.want.Error);
    EXPECT_EQ(d.LinkMbps, 0);
  }

  // Only a ready phone opens.
  for (const auto& [serial, c] : bySerial) {
    auto link = Open(serial);
    EXPECT_EQ(bool(link), c->want.State == "ready") << serial;
    if (!link) {
      EXPECT_EQ(link.error().Text(), "Android phone " + serial +
                                         " is not ready over USB debugging (cvn devices says why)");
    }
  }
  // An empty serial picks the one ready phone although four devices are attached. Adding a second
  // device on the ready root makes the choice ambiguous, and the 2 in the message counts ready
  // phones, not the five devices.
  EXPECT_TRUE(Open(""));
  server.Add(ready.path());
  auto two = Open("");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Text(),
            "2 Android phones over USB debugging: give adb:<serial> (cvn devices lists them)");
}

TEST(AdbList, NoReadyPhone) {
  AdbServer server;
  auto list = List();
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->empty());
  // An empty list is a success, whereas opening without a serial then has nothing to pick and must
  // fail.
  auto link = Open("");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().Text(), "no Android phone with Ondrel over USB debugging");
}

// On a cable, the device's answers and bytes cost what the cable implies,
// through the real server as well.
TEST(AdbTransport, AShapedDeviceTakesAtLeastTheTimeOfItsCable) {
  using namespace std::chrono_literals;
  TempDir sdcard;
  ASSERT_TRUE(platform::MkdirAll(sdcard / "Download/Ondrel Export"));
  AdbServer server;
  auto& device = server.Add(sdcard.path(), fakeadbd::Mode::Device, "Pixel_7",
                            {.Rtt = 20ms, .BytesPerSecond = 20'000'000});
  Transport link(device.Serial());
  std::string content(2'000'000, 'a');
  // The clock runs across both transfers, so connecting and local work are included. They can
  // lengthen the measured time but not shorten it, which suits a lower bound.
  auto t0 = std::chrono::steady_clock::now();
  auto w = link.Create("slow.bin");
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE((*w)->Write(content));
  auto closed = (*w)->Close();
  ASSERT_TRUE(closed) << closed.error().Text();
  auto r = link.Open("slow.bin");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got) << got.error().Text();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(*got, content);
  // At the least the SEND's answer and the RECV's, one after the other.
  double bytes = 2.0 * static_cast<double>(content.size()) - cable::kBurst;
  // Before the burst is taken off, 4,000,000 bytes at 20,000,000 a second need 0.2 s, and two
  // answers at 20 ms add 0.04 s, 0.24 s together. There is no upper limit, so a slow machine
  // cannot fail the test.
  EXPECT_GE(took.count(), bytes / 20'000'000 + 2 * 0.020);
}

TEST(AdbTransport, ShellPathsAreQuotedAndAnyOutputFails) {
  AdbPhone phone;
  Transport link(phone.serial);
  struct Case {
    std::string from, to;
  };
  const Case cases[] = {
      {"It's here.part", "It's here"},
      {"a 'b' \"c\" $(touch x).part", "a 'b' \"c\" $(touch x)"},
      {"back\\slash.part", ""},  // refused before the phone sees it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    std::string local = phone.exportDir + "/" + c.from;
    // An empty target marks a name that must be refused. The expected text is about the path, so
    // the call has to fail on the name and not on the source file, which is never written here.
    if (c.to.empty()) {
      auto ok = link.Rename(c.from, c.from + "x");
      ASSERT_FALSE(ok);
      EXPECT_THAT(ok.error().Text(), HasSubstr("bad phone path"));
      continue;
    }
    ASSERT_TRUE(platform::WriteFile(local, "content"));
    auto ok = link.Rename(c.from, c.to);
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_FALSE(platform::Stat(local));
    EXPECT_EQ(platform::ReadFile(phone.exportDir + "/" + c.to).value_or(""), "content");
  }
  // Had the phone's shell expanded $(touch x) instead of taking it as part of the name, it could
  // have left a file x in the sdcard folder.
  EXPECT_FALSE(platform::Stat(phone.sdcard / "x"));

  // A warning before CVN_OK counts as a failure, with the warning in it.
  phone.device->ShellNoise("WARNING: linker: something odd\n");
  // CVN_OK still follows the warning in the expected text, so an error here does not prove that
  // the command did nothing.
  auto warned = link.RemoveAll("It's here");
  ASSERT_FALSE(warned);
  EXPECT_EQ(warned.error().Text(),
            "remove It's here: adb shell: WARNING: linker: something odd\nCVN_OK");
  phone.device->ShellNoise("");

  // A missing source is the phone's own text.
  auto gone = link.Rename("none.part", "none");
  ASSERT_FALSE(gone);
  EXPECT_THAT(gone.error().Text(), HasSubstr("rename none.part: adb shell: mv:"));
}

TEST(AdbTransport, TheExportFolderItselfIsNeverRemoved) {
  AdbPhone phone;
  Transport link(phone.serial);
  // These paths come out as the export folder itself once the dots are resolved, a/.. for example
  // stepping into a and back. They get a message of their own, apart from paths that leave the
  // folder.
  for (const char* path : {"", ".", "a/..", "./."}) {
    SCOPED_TRACE(path);
    auto ok = link.RemoveAll(path);
    ASSERT_FALSE(ok);
    EXPECT_THAT(ok.error().Text(), HasSubstr("not the export folder itself"));
  }
  // These lead outside the export folder: a/../../b goes down one step and up two, which leaves
  // ../b.
  for (const char* path : {"..", "../x", "/etc", "a/../../b"}) {
    SCOPED_TRACE(path);
    auto ok = link.RemoveAll(path);
    ASSERT_FALSE(ok);
    EXPECT_THAT(ok.error().Text(), HasSubstr("bad phone path"));
  }
  // Confirms on the disk that none of the refused calls removed the folder before reporting its
  // error.
  EXPECT_TRUE(platform::Stat(phone.exportDir));
}

TEST(AdbTransport, RefusalsAndTheItemKinds) {
  AdbPhone phone;
  Transport link(phone.serial);
  ASSERT_TRUE(platform::MkdirAll(phone.exportDir + "/folder"));
  ASSERT_TRUE(platform::WriteFile(phone.exportDir + "/file", "x"));

  auto openDir = link.Open("folder");
  ASSERT_FALSE(openDir);
  EXPECT_EQ(openDir.error().Text(), "open folder: is a folder");
  auto listFile = link.List("file");
  ASSERT_FALSE(listFile);
  EXPECT_TRUE(Is(listFile.error(), ErrNotFound));
  EXPECT_EQ(listFile.error().Text(), "list file: file: not a folder: file does not exist");

  // Refused at its end (all data taken) and at once (the service ends).
  for (bool atDone : {true, false}) {
    SCOPED_TRACE(atDone ? "at the end" : "at once");
    std::string name = atDone ? "full1" : "full2";
    // The device is given the path as it sees it, so the rule uses kExportFolder and not the local
    // exportDir.
    phone.device->FailWrites(std::string(kExportFolder) + "/" + name, "No space left on device",
                             atDone);
    auto w = link.Create(name);
    ASSERT_TRUE(w);
    // A default Status counts as success, which lets the loop start. It offers up to 64 times
    // 100,000 bytes, 6,400,000 in all, and stops at the first failed Write.
    Status wrote;
    for (int i = 0; i < 64 && wrote; i++)
      wrote = (*w)->Write(std::string(100'000, 'x'));
    auto closed = (*w)->Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().Text(), "write " + name + ": adb: No space left on device");
    // The test leaves open whether a Write already notices the refusal. Close must fail either
    // way, and with the same text as the failed Write.
    if (!wrote) {
      EXPECT_EQ(wrote.error().Text(), closed.error().Text());
    }
  }
}

// Many files over one sync connection, their answers read later and their
// renames run together: more files than the answers read at once and than
// one shell command renames, in two folders, of sizes around a DATA chunk.
TEST(AdbTransport, ABatchWritesEveryFileUnderItsNameAndTheRefusalFailsIt) {
  AdbPhone phone;
  Transport link(phone.serial);
  auto batch = link.Batch();
  ASSERT_TRUE(batch);
  std::map<std::string, std::string> files;
  const size_t sizes[] = {0, 1, 65'535, 65'536, 65'537, 300'000};
  for (int i = 0; i < 300; i++) {
    std::string rel = (i < 280 ? "b1/" : "b2/") + std::to_string(100000 + i);
    // The first 280 files hold 0 to 6 bytes and the last 20 cycle through sizes. For i = 280, 280
    // % 6 = 4 picks 65,537 bytes and 280 % 26 = 20 picks the letter u.
    files[rel] = std::string(i < 280 ? i % 7 : sizes[i % 6], static_cast<char>('a' + i % 26));
  }
  files["b2/it's here"] = "quoted";
  for (const auto& [rel, data] : files) {
    // The reader ends with this turn of the loop, so Put has to take the whole content before it
    // returns, even though the device's answer is read later.
    StringReader r(data);
    ASSERT_TRUE(batch->Put(rel, r)) << rel;
  }
  auto done = batch->Finish();
  ASSERT_TRUE(done) << done.error().Text();
  for (const auto& [rel, data] : files) {
    // Some files are meant to be empty, so an absent one reads as the word missing and cannot pass
    // for them.
    EXPECT_EQ(platform::ReadFile(phone.exportDir + "/" + rel).value_or("missing"), data) << rel;
    EXPECT_FALSE(platform::Stat(phone.exportDir + "/" + rel + ".part")) << rel;
  }

  // A refused file fails the batch with the device's words, at its end (all
  // data taken) and at once (the service ends); nothing is renamed.
  for (bool atDone : {true, false}) {
    SCOPED_TRACE(atDone ? "at the end" : "at once");
    // A separate folder for each way of failing keeps files left by the first round out of the
    // checks of the second.
    std::string dir = atDone ? "b3" : "b4";
    // The rule names the .part file, because the batch writes under that name first; the error
    // below gives the final name without the suffix.
    phone.device->FailWrites(std::string(kExportFolder) + "/" + dir + "/000002.part",
                             "No space left on device", atDone);
    auto refused = link.Batch();
    Status wrote;
    for (int i = 1; i <= 40 && wrote; i++) {
      StringReader r(std::string(100'000, 'x'));
      wrote = refused->Put(dir + "/00000" + std::to_string(i), r);
    }
    // The refusal may surface in a later Put or not until Finish. The first failure counts
    // wherever it appears, and Finish is not called once a Put has failed.
    Status finished = wrote ? refused->Finish() : wrote;
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().Text(), "write " + dir + "/000002: adb: No space left on device");
    EXPECT_FALSE(platform::Stat(phone.exportDir + "/" + dir + "/000001"));
    EXPECT_TRUE(platform::Stat(phone.exportDir + "/" + dir + "/000001.part"));
  }
}

TEST(AdbTransport, APhoneGoingAwayMidFileIsAnUnexpectedEnd) {
  AdbPhone phone;
  Transport link(phone.serial);
  ASSERT_TRUE(platform::WriteFile(phone.exportDir + "/big", std::string(8 << 20, 'b')));
  // The file has 8,388,608 bytes and the device goes away after 3,145,728, so the connection ends
  // in the middle of the content.
  phone.device->DropAfter(3 << 20);
  auto r = link.Open("big");
  ASSERT_TRUE(r) << r.error().Text();
  std::string buf(1 << 20, '\0');
  int64_t got = 0;
  // Starts as success and changes just when Read returns an error. A Read of 0 bytes is the
  // regular end of a file; meeting it here leaves success in place and fails the test, because a
  // cut file must not look complete.
  Status failed;
  for (;;) {
    auto n = (*r)->Read(buf);
    if (!n) {
      failed = Fail(n.error());
      break;
    }
    if (*n == 0) break;
    got += static_cast<int64_t>(*n);
  }
  ASSERT_FALSE(failed) << "read all " << got << " bytes";
  EXPECT_LT(got, 8 << 20);
  EXPECT_TRUE(Is(failed.error(), detail::ErrUnexpectedEOF)) << failed.error().Text();
}

TEST(AdbStart, AServerThatAnswersIsEnough) {
  AdbServer server;
  int started = 0;
  auto saved = detail::startServer;
  // The replacement counts through a reference to a local variable, so the saved function has to
  // go back before the test returns. The checks in between are EXPECT, since a failing ASSERT
  // would return early and skip that.
  detail::startServer = [&](const std::string&) -> Status {
    started++;
    return {};
  };
  TempDir home;
  EXPECT_TRUE(Start(home.path()));
  EXPECT_EQ(started, 0);
  detail::startServer = saved;
}

TEST(AdbStart, WithoutServerOrToolsAskForTheDownloadElseStartTheServer) {
  TempDir home, emptyPath;
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(testing::FreePort()).c_str(), 1);
  std::string savedPath = platform::Getenv("PATH").value_or("");
  ::setenv("PATH", emptyPath.path().c_str(), 1);
  auto ok = Start(home.path());
  ASSERT_FALSE(ok);
  EXPECT_TRUE(Is(ok.error(), ErrNoPlatformTools));
  EXPECT_EQ(ok.error().Text(), "no adb server, and Google's platform-tools are not downloaded yet");

  // Tools in the home folder come before PATH; a failing start says why.
  home.Write("platform-tools/adb", "#!/bin/sh\necho \"cannot bind $1\"\nexit 1\n");
  // The script can run although PATH still leads to an empty folder: its interpreter has an
  // absolute path, and echo and exit are built into the shell.
  ASSERT_TRUE(platform::Chmod(home / "platform-tools/adb", 0755));
  ok = Start(home.path());
  ::setenv("PATH", savedPath.c_str(), 1);
  ASSERT_FALSE(ok);
  // The script prints its first argument, so the start-server at the end also shows which command
  // was run.
  EXPECT_EQ(ok.error().Text(), "adb start-server: exit status 1: cannot bind start-server");
}

}  // namespace
}  // namespace cvn::links::adb
