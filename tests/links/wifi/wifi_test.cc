// SPDX-License-Identifier: LicenseRef-proprietary
// The Wi-Fi link against the simulator's Browser mode on loopback.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "browser_phone.h"
#include "links/wifi/wifi.h"
#include "protocol/backup.h"

// Exercises the Wi-Fi transport over loopback against a simulated phone, so that what a call
// returns can be checked against what the phone counted and stored. Address cleaning, key
// derivation and sealing are tested on their own first; the fixture then signs in before each test
// and hands over the resulting link. Faults are set on the phone just before the call they should
// hit, and request counts show whether a retry or an extra fetch took place. The last tests go
// beneath the link, with requests sealed by hand, a short idle limit, and the simulator run as a
// separate program.
extern char** environ;

namespace cvn::links::wifi {
namespace {

using namespace std::chrono_literals;

using cvn::testing::BrowserPhone;
using ::testing::HasSubstr;

// Stops at the first step that fails and passes its error on. The result of Close matters as much
// as that of Write, because a piece sent in the background may report its failure only there.
Status put(Transport& t, const std::string& path, const std::string& content) {
  auto w = t.Create(path);
  if (!w) return Fail(w.error());
  if (auto ok = (*w)->Write(content); !ok) return ok;
  return (*w)->Close();
}

// The port is required: an address without one, with an empty one or with letters in its place is
// refused. A scheme, a trailing slash and surrounding blanks are dropped, while the brackets of an
// IPv6 address stay.
TEST(WifiAddress, HostAndPortAreTakenFromWhatTheUserTyped) {
  struct Case {
    const char* typed;
    const char* host;  // empty: refused
  } cases[] = {
      {"http://192.168.1.20:8080/", "192.168.1.20:8080"},
      {"  192.168.1.20:80 \t", "192.168.1.20:80"},
      {"[fe80::1]:8080", "[fe80::1]:8080"},
      {"192.168.1.20", ""},
      {"192.168.1.20:", ""},
      {"phone:port", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto host = detail::cleanAddress(c.typed);
    // An empty expected host marks a refusal, and the error must then quote the input exactly as
    // typed, for example address "phone:port".
    if (*c.host != 0) {
      ASSERT_TRUE(host) << host.error().Text();
      EXPECT_EQ(*host, c.host);
    } else {
      ASSERT_FALSE(host);
      EXPECT_THAT(host.error().Text(), HasSubstr(std::string("address ") + "\"" + c.typed + "\""));
    }
  }
}

// Covers a code that is too short, one with a letter, one that is too long and an empty one. The
// count of zero at the end shows that the phone never saw a sign-in for them.
TEST(WifiSignIn, ACodeThatIsNotSixDigitsFailsBeforeAnyNetworkUse) {
  BrowserPhone phone;
  for (const char* code : {"12345", "12345a", "1234567", ""}) {
    auto t = SignIn(phone.Address(), code, BrowserPhone::kSecret, false);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Text(), "the code is 6 digits");
  }
  EXPECT_EQ(phone.browser.Count("signin"), 0);
}

TEST(WifiSignIn, WrongCodeGivesTheTriesLeftThenThePhoneRefuses) {
  BrowserPhone phone;
  // Each round is a complete sign-in of its own, so the phone keeps the count across sessions:
  // five wrong codes report 4, 3, 2, 1 and 0 tries left.
  for (int left = 4; left >= 0; left--) {
    auto t = SignIn(phone.Address(), "654321", BrowserPhone::kSecret, false);
    ASSERT_FALSE(t);
    EXPECT_TRUE(Is(t.error(), ErrWrongCredentials));
    EXPECT_EQ(TriesLeft(t.error()), left);
    EXPECT_EQ(t.error().Text(),
              "wrong code or Vault Passcode, " + std::to_string(left) + " tries left");
  }
  // With no tries left even the right code and secret are turned away. That refusal must not look
  // like wrong credentials, or a user would go on retyping a correct code.
  auto refused = phone.SignIn();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(Is(refused.error(), ErrWrongCredentials));
  EXPECT_THAT(refused.error().Text(), HasSubstr("phone answered 429"));
}

TEST(WifiSignIn, TheOtherKindOfSecretIsNamed) {
  BrowserPhone phone;
  // Code and secret are both right here; only the last argument, which tells the kind of secret,
  // is wrong. The error has its own kind, and the sign-in after it works, so the mistake does not
  // shut the user out.
  auto t = SignIn(phone.Address(), BrowserPhone::kCode, BrowserPhone::kSecret, true);
  ASSERT_FALSE(t);
  EXPECT_TRUE(Is(t.error(), ErrOtherSecret));
  auto ok = phone.SignIn();
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ((*ok)->Name(), "Phone simulator");
}

TEST(WifiSignIn, AServerWithAShortSaltIsNotOurs) {
  BrowserPhone phone;
  // The salt goes into the key derivation, so one that is too short is reported as a foreign
  // server and not as a wrong code.
  phone.browser.Faults().ShortSalt = true;
  auto t = phone.SignIn();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "not an Ondrel Browser mode server at " + phone.Address());
}

// The same visible word can reach the program as different bytes, here c3 a9 against 65 cc 81.
// Both must give one key, or a correct passcode would fail depending on the keyboard it was typed
// on.
TEST(WifiKey, TheSecretIsTakenInItsComposedForm) {
  std::string salt(32, 's');
  auto composed = Key("123456", "caf\xc3\xa9", salt);     // é as one code point
  auto decomposed = Key("123456", "cafe\xcc\x81", salt);  // e and a combining accent
  auto other = Key("123457", "caf\xc3\xa9", salt);
  ASSERT_TRUE(composed && decomposed && other);
  EXPECT_EQ(*composed, *decomposed);
  EXPECT_NE(*composed, *other);
  EXPECT_EQ(composed->size(), 32u);
}

TEST(WifiSeal, AnyFlippedByteOrOtherDataFailsToOpen) {
  std::string key(32, 'k');
  auto sealed = Seal(key, "hello", "ad");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(Open(key, *sealed, "ad").value_or("?"), "hello");
  // Flips the lowest bit of one byte at a time over the full length, so no position in the sealed
  // message can change unnoticed.
  for (size_t i = 0; i < sealed->size(); i++) {
    std::string bad = *sealed;
    bad[i] ^= 1;
    EXPECT_FALSE(Open(key, bad, "ad")) << "byte " << i;
  }
  // The associated data is not part of the plaintext but must match on opening. The requests
  // sealed by hand further down rely on this to tie a body to its path and session.
  EXPECT_FALSE(Open(key, *sealed, "ae"));
  // A message cut to 27 bytes is refused for its length, with a text of its own.
  auto shortOne = Open(key, sealed->substr(0, 27), "ad");
  ASSERT_FALSE(shortOne);
  EXPECT_EQ(shortOne.error().Text(), "sealed message too short");
}

// Signs in before each test. A failed assertion in SetUp makes the framework skip the test body,
// so tests may use link without checking it for null.
class WifiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = phone.SignIn();
    ASSERT_TRUE(t) << t.error().Text();
    link = *t;
  }
  // Declared before link and therefore destroyed after it: the phone is still there while the link
  // is being torn down.
  BrowserPhone phone;
  std::shared_ptr<Transport> link;
};

// A full piece does not say whether more follows, so a length that is an exact multiple of the
// piece size costs one more fetch, which comes back empty and marks the end.
TEST_F(WifiLink, AFileOfExactlyFourMiBTakesTwoFetchesTheSecondEmpty) {
  std::string content(kChunk, 'x');
  phone.folder.Write("Sync/c/big", content);
  auto r = link->Open("Sync/c/big");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, content);
  EXPECT_EQ(phone.browser.Count("sync/read"), 2);
}

// The next piece is asked for, or sent, while the caller takes the one
// before: the pieces still arrive whole and in order, each way.
TEST_F(WifiLink, AFileOfSeveralPiecesArrivesWholeEachWay) {
  // Two full pieces and 5 bytes. The letter depends on the piece number as well as the position:
  // the pieces begin with 'a', 't' and 'm', so swapped or repeated ones would not compare equal.
  std::string content(2 * kChunk + 5, '\0');
  for (size_t i = 0; i < content.size(); i++)
    content[i] = static_cast<char>('a' + (i * 7 + i / kChunk) % 26);
  auto w = link->Create("Sync/c/up");
  ASSERT_TRUE(w);
  // In uneven steps, so that pieces fill across calls.
  for (size_t at = 0; at < content.size(); at += 3'000'000) {
    // substr stops at the end of the content, so the last step carries 2,388,613 bytes. The piece
    // borders at 4,194,304 and 8,388,608 fall inside the second and third steps.
    ASSERT_TRUE((*w)->Write(std::string_view(content).substr(at, 3'000'000)));
  }
  auto closed = (*w)->Close();
  ASSERT_TRUE(closed) << closed.error().Text();
  EXPECT_EQ(phone.browser.Count("sync/write"), 3);
  EXPECT_EQ(phone.folder.Read("Sync/c/up"), content);

  auto r = link->Open("Sync/c/up");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, content);
  // The third piece holds only 5 bytes, and a short piece already marks the end, so no empty fetch
  // follows it.
  EXPECT_EQ(phone.browser.Count("sync/read"), 3);
}

// On a cable, the phone's answers cost what the cable implies: a round trip
// for every request and the rate for every byte, either way.
TEST(WifiCable, AShapedPhoneTakesAtLeastTheTimeOfItsCable) {
  auto o = BrowserPhone::defaults();
  o.Cable = {.Rtt = 20ms, .BytesPerSecond = 20'000'000};
  BrowserPhone phone(o);
  auto t = phone.SignIn();
  ASSERT_TRUE(t) << t.error().Text();
  std::string content(kChunk + 1'000'000, 'c');
  // The clock starts after the sign-in, whose own round trips must not help to reach the bound.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(put(**t, "Sync/c/slow", content));
  auto r = (*t)->Open("Sync/c/slow");
  ASSERT_TRUE(r) << r.error().Text();
  auto got = ReadAll(**r);
  ASSERT_TRUE(got);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(*got, content);
  int64_t requests = phone.browser.Count("sync/write") + phone.browser.Count("sync/read");
  // Guards the premise of the bound: 5,194,304 bytes make two pieces, so there are at least two
  // writes and two reads.
  ASSERT_GE(requests, 4);
  // Pieces in flight together may share their round trips; their bytes never.
  double bytes = 2.0 * static_cast<double>(content.size()) - cable::kBurst;
  // Both ways together carry 10,388,608 bytes, about 0.52 s at this rate before the burst is taken
  // off, plus one round trip of 20 ms. It is a lower bound only, so a slow machine cannot fail it.
  EXPECT_GE(took.count(), bytes / 20'000'000 + 0.020);
}

// A piece that fails while the caller writes the next one fails the writer.
TEST_F(WifiLink, APieceThatFailsOnTheWayFailsTheNextWriteOrTheClose) {
  std::string content(kChunk + 10, 'q');
  auto w = link->Create("Sync/c/cut");
  ASSERT_TRUE(w);
  // Exactly one full piece, so it can be sent while the last 10 bytes are still to come.
  ASSERT_TRUE((*w)->Write(std::string_view(content).substr(0, kChunk)));
  ASSERT_TRUE(link->Disconnect());
  // The first piece may have gone before the session ended or not: either
  // way the Close fails, also after a Write that failed already.
  (void)(*w)->Write(std::string_view(content).substr(kChunk));
  auto closed = (*w)->Close();
  ASSERT_FALSE(closed);
  // The error keeps its kind on the way from the failed send to Close, so a caller can still tell
  // an ended session from other failures.
  EXPECT_TRUE(Is(closed.error(), ErrSessionEnded)) << closed.error().Text();
}

// Close without any Write still has to send a request, as the phone would otherwise never hear of
// the file.
TEST_F(WifiLink, AnEmptyFileIsOneEmptyWrite) {
  auto w = link->Create("Sync/c/empty");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Close());
  EXPECT_EQ(phone.browser.Count("sync/write"), 1);
  EXPECT_EQ(phone.folder.Read("Sync/c/empty"), "");
}

TEST_F(WifiLink, AWriteWhoseAnswerWasLostIsAcceptedOnTheRetry) {
  std::string content(kChunk + 1000, 'y');
  // Marks the first byte of the second piece, so that a piece stored at the wrong offset shows in
  // the comparison.
  content[kChunk] = 'z';
  // The second piece lands, its answer does not: the retry hears
  // "wrong_offset" with the size the write made. (The first piece is still
  // on its way when the second is written.)
  phone.browser.Faults().KeepWriteAnswers = 1;
  // Together the two settings let the answer to the first write through and lose the one to the
  // second.
  phone.browser.Faults().DropWriteAnswers = 1;
  auto w = link->Create("Sync/c/f.part");
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->Write(std::string_view(content).substr(0, kChunk)));
  ASSERT_TRUE((*w)->Write(std::string_view(content).substr(kChunk)));
  auto closed = (*w)->Close();
  ASSERT_TRUE(closed) << closed.error().Text();
  // Two pieces and one retry. The stored file must still be kChunk + 1000 bytes long: the retry
  // must not append the last 1000 bytes again.
  EXPECT_EQ(phone.browser.Count("sync/write"), 3);
  EXPECT_EQ(phone.folder.Read("Sync/c/f.part"), content);

  // A lost answer of a first write: the retry at offset 0 starts afresh.
  phone.browser.Faults().DropWriteAnswers = 1;
  ASSERT_TRUE(put(*link, "Sync/c/g", "small"));
  EXPECT_EQ(phone.folder.Read("Sync/c/g"), "small");
}

// The link is shared by the files a sync writes at once: exchanges from
// more threads than it keeps connections wait for one and each gets the
// answer to its own request.
TEST_F(WifiLink, ExchangesFromManyThreadsAtOnceEachGetTheirOwnAnswer) {
  constexpr int kThreads = 3 * kConnections;
  // Length and letter both depend on the file number, so an answer handed to the wrong thread
  // shows up as other bytes.
  auto content = [](int i) { return std::string(kChunk / 2 + i, static_cast<char>('a' + i)); };
  // One slot for each thread, sized before any thread starts, so the threads write without a lock.
  // The slots are read only after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // i is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      const std::string path = "Sync/many/f" + std::to_string(i);
      auto w = link->Create(path);
      Status written = w ? (*w)->Write(content(i)) : Fail(w.error());
      // Close is tried only after a Write that worked, so the text recorded is that of the first
      // failure.
      if (written) written = (*w)->Close();
      if (!written) {
        failures[i] = written.error().Text();
        return;
      }
      auto r = link->Open(path);
      auto got = r ? ReadAll(**r) : Fail(r.error());
      if (!got)
        failures[i] = got.error().Text();
      else if (*got != content(i))
        failures[i] = "read back other bytes";
    });
  }
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(failures[i], "") << "file " << i;
    EXPECT_EQ(phone.folder.Read("Sync/many/f" + std::to_string(i)), content(i)) << "file " << i;
  }
}

TEST_F(WifiLink, AfterTheSessionEndsEveryCallFailsAtOnce) {
  ASSERT_TRUE(link->Ping());
  EXPECT_FALSE(link->Ended());
  ASSERT_TRUE(link->Disconnect());
  auto first = link->List("Sync");
  ASSERT_FALSE(first);
  EXPECT_TRUE(Is(first.error(), ErrSessionEnded));
  EXPECT_TRUE(link->Ended());
  // Taken after the first failed call. The counts compared at the end show that the later calls
  // were answered by the link itself, without a request to the phone.
  int64_t asked = phone.browser.Count("sync/list");
  for (int i = 0; i < 3; i++) {
    auto again = link->Open("Sync/x");
    ASSERT_FALSE(again);
    EXPECT_TRUE(Is(again.error(), ErrSessionEnded));
    EXPECT_THAT(again.error().Text(), HasSubstr("the Browser mode session ended"));
  }
  EXPECT_FALSE(link->Free());
  EXPECT_EQ(phone.browser.Count("sync/list"), asked);
  EXPECT_EQ(phone.browser.Count("sync/read"), 0);
}

// A path outside the sync area gets the same answer as a file that does not exist, and the error
// names the path that was asked for.
TEST_F(WifiLink, MissingFilesAndPathsOutsideTheSyncAreaAreNotFound) {
  for (const char* path : {"Sync/none", "Restore/stream.json", "other"}) {
    auto r = link->Open(path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), ErrNotFound)) << r.error().Text();
    EXPECT_THAT(r.error().Text(), HasSubstr(std::string("open ") + path));
  }
}

TEST_F(WifiLink, StatusAnswersAreFinalAndFreeSpaceIsThePhones) {
  // Only one request is made to fail, so a hidden retry would succeed and be counted. A failed
  // List with a count of 0 shows that there was none.
  phone.browser.Faults().Fail500 = 1;
  auto l = link->List("Sync");
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Text(), "list Sync: phone answered 500 \"fault\"");
  EXPECT_EQ(phone.browser.Count("sync/list"), 0);  // counted only past the fault
  EXPECT_EQ(link->Free().value_or(-1), 64'000'000'000);
}

TEST_F(WifiLink, ARenameAppliedByAnEarlierAttemptCountsAsDone) {
  ASSERT_TRUE(put(*link, "Sync/c/x.part", "new"));
  ASSERT_TRUE(link->Rename("Sync/c/x.part", "Sync/c/x"));
  // The source is gone but the target is there, which is what a retry finds when the answer to the
  // first rename was lost. With neither name present, as for y below, the call is a real
  // ErrNotFound.
  ASSERT_TRUE(link->Rename("Sync/c/x.part", "Sync/c/x"));
  auto none = link->Rename("Sync/c/y.part", "Sync/c/y");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNotFound));
  EXPECT_EQ(phone.folder.Read("Sync/c/x"), "new");
}

// Requests made by hand: the phone refuses a body sealed for another path or
// session, a flipped byte, and a request from another origin.
TEST(WifiBrowser, RequestsSealedForAnotherPathOrSessionAreRefused) {
  BrowserPhone phone;
  httplib::Client c("127.0.0.1", phone.browser.Port());
  httplib::Headers origin{{"Origin", "http://" + phone.Address()}};
  auto made = c.Post("/api/sessions", origin, "", "application/octet-stream");
  ASSERT_TRUE(made);
  auto j = nlohmann::json::parse(made->body);
  std::string sid = j["sessionId"];
  // The session's salt and the two secrets give the key on this side; neither the code nor the
  // secret is sent.
  auto key = Key(BrowserPhone::kCode, BrowserPhone::kSecret,
                 protocol::FromBase64(j["salt"].get<std::string>()).value_or(""));
  ASSERT_TRUE(key);
  // The path a request goes to and the path and session its body is sealed for are given
  // separately, so that each can be made wrong on its own. Returns -1 when no answer came.
  auto ask = [&](const std::string& path, const std::string& sealedFor, const std::string& sidFor,
                 bool flip = false) {
    auto sealed = Seal(*key, R"({"ok":true})", AssociatedData(sealedFor, sidFor));
    EXPECT_TRUE(sealed);
    // Flipped before the Base64 step, so the body stays well formed and only the seal is broken.
    if (flip) (*sealed)[20] ^= 1;
    std::string body = "{\"sealed\":\"" + protocol::Base64(*sealed) + "\"}";
    auto res = c.Post(path, origin, body, "application/octet-stream");
    return res ? res->status : -1;
  };
  std::string base = "/api/sessions/" + sid + "/";
  // The pings need a signed-in session, hence the ASSERT. The query string belongs to the path
  // that is sealed.
  ASSERT_EQ(ask(base + "signin?kind=passcode", base + "signin?kind=passcode", sid), 200);
  // The control: an untouched ping passes, so each 403 below comes from the one thing that was
  // changed.
  EXPECT_EQ(ask(base + "ping", base + "ping", sid), 200);
  EXPECT_EQ(ask(base + "ping", base + "sync/space", sid), 403);
  EXPECT_EQ(ask(base + "ping", base + "ping", "another"), 403);
  EXPECT_EQ(ask(base + "ping", base + "ping", sid, true), 403);
  auto foreign = c.Post(base + "ping", httplib::Headers{{"Origin", "http://evil.example"}}, "",
                        "application/octet-stream");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST(WifiBrowser, ASessionLeftIdleBeyondThePhonesLimitEnds) {
  BrowserPhone phone;
  auto link = phone.SignIn();
  ASSERT_TRUE(link) << link.error().Text();
  phone.browser.SetIdleMs(300);  // after the sign-in, however long it took
  ASSERT_TRUE((*link)->Ping());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE((*link)->Ping()) << "each exchange keeps the session alive";
  // 500 ms is beyond the limit of 300 ms, while the 200 ms pause before it was within.
  std::this_thread::sleep_for(500ms);
  auto late = (*link)->Ping();
  ASSERT_FALSE(late);
  EXPECT_TRUE(Is(late.error(), ErrSessionEnded));
  EXPECT_TRUE((*link)->Ended());
  EXPECT_FALSE((*link)->List("Sync")) << "and every later call fails at once";
  // Raised again so that the new sign-in is not cut off by the short limit.
  phone.browser.SetIdleMs(60'000);
  EXPECT_TRUE(phone.SignIn()) << "a new session signs in afresh";
}

// The simulator as a user starts it, signed in to once over loopback.
TEST(WifiBrowser, TheSimulatorProgramServesTheBrowserMode) {
  cvn::testing::TempDir folder;
  int err[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The copy that dup2 makes on descriptor 2 does
  // not carry the flag, so the child is left with its standard error alone.
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const std::string phone = folder / "phone";
  const std::string state = folder / "state";
  // Port 0 lets the system pick a free port, so the real one has to be read from what the program
  // prints.
  const char* argv[] = {PHONESIM_PROGRAM, "serve",       phone.c_str(), "--state", state.c_str(),
                        "--browser",      "127.0.0.1:0", "--code",      "246810",  "--passcode",
                        "horse battery",  "--name",      "Test phone",  nullptr};
  // Ended and reaped however the test ends.
  struct program {
    pid_t pid = 0;
    int out = -1;
    ~program() {
      // The check on pid matters: kill with 0 would signal the test's own process group.
      if (pid > 0) kill(pid, SIGTERM);
      if (pid > 0) waitpid(pid, nullptr, 0);
      if (out >= 0) close(out);
    }
  } sim{0, err[0]};
  int spawned =
      posix_spawn(&sim.pid, PHONESIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its copy of the write end, or the read loop below would never see the
  // end of the stream if the program died early.
  close(err[1]);
  ASSERT_EQ(spawned, 0);
  // "phonesim: Browser mode on 127.0.0.1:<port>"; the pipe stays open, as a
  // closed one would end the program at its next line.
  std::string line, address;
  char c;
  while (address.empty() && read(sim.out, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (auto at = line.find("Browser mode on "); at != std::string::npos) {
      // 16 is the length of "Browser mode on "; the rest of the line is the address.
      address = line.substr(at + 16);
    }
    line.clear();
  }
  ASSERT_FALSE(address.empty());

  auto wrong = SignIn(address, "135790", "horse battery", false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(TriesLeft(wrong.error()), 4);
  auto link = SignIn(address, "246810", "horse battery", false);
  ASSERT_TRUE(link) << link.error().Text();
  EXPECT_EQ((*link)->Name(), "Test phone");
  ASSERT_TRUE(put(**link, "Sync/c/hello.txt", "hi"));
  EXPECT_EQ(folder.Read("phone/Sync/c/hello.txt"), "hi");
  EXPECT_TRUE((*link)->Disconnect());

  kill(sim.pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(sim.pid, &status, 0), sim.pid);
  // The program is already reaped, so the destructor must not signal or wait for a pid that may
  // since belong to another process.
  sim.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
}  // namespace cvn::links::wifi
