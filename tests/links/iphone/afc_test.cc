// SPDX-License-Identifier: LicenseRef-proprietary
// The AFC client's own rules, on a scripted stream: the header checks, the
// status codes and their identities, the sticky broken state, paths, and the
// pieces of reads and writes. Then the faults of a phone through the real
// client library and the fake.
#include <gmock/gmock.h>

#include <cstring>
#include <deque>

#include "fake_cable.h"
#include "links/iphone/afc.h"
#include "links/iphone/iphone.h"

namespace cvn::links::iphone::detail {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tests the AFC client first on hand-made bytes, then on a fake phone. le, packetBytes and
// statusBytes build answers, le by copying a number's eight bytes as the host stores them, which
// is little-endian on a little-endian machine. A Script queues the answers and records the
// requests, and scripted carries both to the afc client or the Transport under test. Answers are
// matched to requests by order alone, so they must be queued in the order the client will ask.
// AfcFaults at the end opens a whole link over a fake cable and switches the phone's faults
// between calls.
std::string le(uint64_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 8);
}

// A whole answer packet with these fields.
std::string packetBytes(uint64_t op, const std::string& hd, const std::string& payload,
                        std::string magic = "CFA6LPAA") {
  // The header is 40 bytes: the magic, then four 8-byte numbers at offsets 8, 16, 24 and 32. The
  // first length covers the whole packet, the second only the header and its data, so the payload
  // is their difference. A status has 8 bytes of header data and no payload, so both lengths are
  // 48.
  return magic + le(40 + hd.size() + payload.size()) + le(40 + hd.size()) + le(1) + le(op) + hd +
         payload;
}
std::string statusBytes(uint64_t code) {
  return packetBytes(opStatus, le(code), "");
}

// Serves prepared answers, a few bytes at a time (a plain receive may give
// fewer bytes than asked), and keeps every request written.
struct scripted : conn {
  // Both queues belong to the Script, which must outlive the client. The client owns this conn,
  // while the test can still add answers and look at requests through the Script.
  std::deque<std::string>* answers;
  std::vector<std::string>* written;
  scripted(std::deque<std::string>* a, std::vector<std::string>* w) : answers(a), written(w) {}
  Result<size_t> Read(std::span<char> buf) override {
    // With no answer left the read gives 0 bytes, the end of the stream. That is how a test cuts
    // an answer short.
    if (answers->empty()) return size_t{0};
    auto& front = answers->front();
    // Headers in small pieces; bulk data in larger ones, to stay quick.
    size_t chunk = front.size() > 4096 ? 65536 : 7;
    // One read never runs from one answer into the next. A 40-byte header asked for alone takes
    // six reads, five of 7 bytes and one of 5, so a reader that trusts a single read fails here.
    size_t n = std::min({buf.size(), front.size(), chunk});
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) answers->pop_front();
    return n;
  }
  Status Write(std::string_view data) override {
    written->emplace_back(data);
    return {};
  }
  void Close() override {}
};

struct Script {
  std::deque<std::string> answers;
  std::vector<std::string> written;
  std::shared_ptr<afc> client() {
    return std::make_shared<afc>(std::make_unique<scripted>(&answers, &written));
  }
  // The operations of the requests written, in order (payload writes left out).
  std::vector<uint64_t> ops() const {
    std::vector<uint64_t> out;
    for (const auto& w : written) {
      // A request's header and header data come in one write, so the operation is at offset 32 of
      // it. File contents come in a write of their own and are skipped because the test data does
      // not begin with the magic.
      if (w.size() >= 40 && w.starts_with("CFA6LPAA")) {
        uint64_t op;
        std::memcpy(&op, w.data() + 32, 8);
        out.push_back(op);
      }
    }
    return out;
  }
};

TEST(AfcPacket, EveryHeaderFieldIsChecked) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  // Only the 40 header bytes are made, with no data behind them, because parseHeader judges the
  // announced lengths without reading further.
  auto with = [](uint64_t entire, uint64_t thisLen) {
    return std::string("CFA6LPAA") + le(entire) + le(thisLen) + le(1) + le(opData);
  };
  // The second case sits exactly on both limits, and the last is one byte past: 67,108,905 less 40
  // leaves a payload of 67,108,865 bytes, where 64 MiB is 67,108,864. With 47 and 48 the
  // difference would be below zero, which in unsigned numbers wraps to a huge payload, so the
  // order of the two lengths has to be checked as well.
  const Case cases[] = {
      {"a good header", with(40, 40), true},
      {"the largest header data and payload", with((1 << 20) + (64 << 20), 1 << 20), true},
      {"wrong magic", packetBytes(opData, "", "", "CFA6LPAB"), false},
      {"this length below 40", with(40, 39), false},
      {"this length above 1 MiB", with(2'000'040, 2'000'040), false},
      {"entire length below this length", with(47, 48), false},
      {"a payload above 64 MiB", with(40 + (64 << 20) + 1, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = parseHeader(std::span<const char, kHeaderSize>(c.bytes.data(), kHeaderSize));
    EXPECT_EQ(h.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(h.error().Text(), "AFC: bad packet header");
    }
  }
}

// Serves bytes in pieces of up to 64 KiB and keeps the largest buffer a read
// was given: the reader's buffer is as large as what it made room for.
struct measured : conn {
  std::string data;
  size_t pos = 0;
  size_t largest = 0;
  Result<size_t> Read(std::span<char> buf) override {
    largest = std::max(largest, buf.size());
    // At the end of the data n is 0, which the reader takes as the end of the stream.
    size_t n = std::min<size_t>({buf.size(), data.size() - pos, 64 << 10});
    std::memcpy(buf.data(), data.data() + pos, n);
    pos += n;
    return n;
  }
  Status Write(std::string_view) override { return {}; }
  void Close() override {}
};

// Header data and payloads are read whole across the sizes where the
// reader's room grows; an answer announcing far more than comes makes room
// only for about what came.
TEST(AfcPacket, PartsArriveWholeAndRoomGrowsWithWhatCame) {
  // The bytes depend on their position, and the i / 251 term keeps the pattern from simply
  // repeating every 256 bytes, so a piece lost, doubled or misplaced shows up. The seed tells
  // header data from payload.
  auto pattern = [](size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
      s[i] = static_cast<char>(seed + i * 7 + i / 251);
    return s;
  };
  // The sizes lie just below, on and just above 64 KiB (65,536), and the last payload needs
  // several pieces of that size.
  const std::pair<size_t, size_t> sizes[] = {
      {0, 0}, {3, 65535}, {0, 65536}, {65537, 65537}, {70000, 300001},
  };
  for (const auto& [hd, body] : sizes) {
    SCOPED_TRACE(std::to_string(hd) + " + " + std::to_string(body));
    measured m;
    m.data = packetBytes(opData, pattern(hd, 'h'), pattern(body, 'p'));
    auto p = readPacket(m);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->headerData, pattern(hd, 'h'));
    EXPECT_EQ(p->payload, pattern(body, 'p'));
    // The packet was taken to its last byte, so a following one would start in the right place.
    EXPECT_EQ(m.pos, m.data.size());
  }
  const size_t came = 100'000;
  measured m;
  // The announced payload is exactly 64 MiB, the most the header check accepts, so the failure
  // must come from the stream ending and not from the header.
  m.data = std::string("CFA6LPAA") + le(40 + (64 << 20)) + le(40) + le(1) + le(opData) +
           pattern(came, 'x');
  auto p = readPacket(m);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "the stream ended");
  // The bound is 2 * 100,000 + 65,536 = 265,536 bytes, far from the 67,108,864 announced. A reader
  // that made room for the announced length at once would fail here.
  EXPECT_LE(m.largest, 2 * came + (64 << 10));
}

TEST(AfcStatus, CodesBecomeErrorsWithTheirIdentities) {
  struct Case {
    uint64_t code;
    const char* text;
    const Sentinel* also;
  };
  // The last code has only zeros in its low 32 bits. Cut to 32 bits it would read as 0, which is
  // success, so the code must be kept at its full 64 bits.
  const Case cases[] = {
      {8, "AFC: not found", &ErrNotFound},
      {16, "AFC: already exists", &ErrExists},
      {18, "AFC: no space left on the iPhone", nullptr},
      {7, "AFC: error 7", nullptr},
      {1ull << 40, "AFC: error 1099511627776", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Script s;
    s.answers.push_back(statusBytes(c.code));
    s.answers.push_back(statusBytes(0));
    auto client = s.client();
    auto ok = client->doPaths(opRemovePath, {"/Documents/x"});
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().Text(), c.text);
    // The two identities exclude each other here: a refusal by the phone must not look like a lost
    // connection, since the link can still be used after it.
    EXPECT_TRUE(Is(ok.error(), protocol::ErrPhoneAnswered));
    EXPECT_FALSE(Is(ok.error(), protocol::ErrConnectionLost));
    if (c.also) {
      EXPECT_TRUE(Is(ok.error(), *c.also));
    }
    // The phone answered: the link still works.
    EXPECT_TRUE(client->doPaths(opRemovePath, {"/Documents/x"}));
  }
}

// A broken answer kills the connection: that request and every later one
// fail with the same error, without touching the stream.
TEST(AfcClient, ABrokenAnswerIsStickyAndMatchesConnectionLost) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    const char* text;
  };
  // In the last case the packet is 50 bytes and is cut at 45, so half of its ten payload bytes
  // arrive.
  const Case cases[] = {
      {"2,000,000 bytes of header data announced",
       {std::string("CFA6LPAA") + le(2'000'040) + le(2'000'040) + le(1) + le(opStatus)},
       "AFC connection lost: AFC: bad packet header"},
      {"the stream ends inside the header", {std::string("CFA6LP")}, "AFC connection lost: "},
      {"the stream ends inside the payload",
       {packetBytes(opData, "", "0123456789").substr(0, 45)},
       "AFC connection lost: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    for (const auto& a : c.answers)
      s.answers.push_back(a);
    auto client = s.client();
    auto first = client->readDir("/Documents");
    ASSERT_FALSE(first);
    EXPECT_THAT(first.error().Text(), HasSubstr(c.text));
    EXPECT_TRUE(Is(first.error(), protocol::ErrConnectionLost));
    size_t writes = s.written.size();
    // A good listing is now waiting. A client that tried the stream again would succeed, so the
    // same error and the unchanged number of writes show that it did not.
    s.answers.push_back(packetBytes(opData, "", std::string(".\0..\0a\0", 7)));
    auto again = client->readDir("/Documents");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), first.error().Text());
    EXPECT_EQ(s.written.size(), writes);
  }
}

TEST(AfcClient, ShortStatusUnexpectedOpenAndOverlongRead) {
  Script s;
  // These four answers are whole, well-formed packets that merely have the wrong content, so the
  // stream stays in step and only the request at hand fails. In order: a status of 3 bytes, data
  // where an open result belongs, a handle of 4 bytes instead of 8, and more data than was asked
  // for.
  s.answers.push_back(packetBytes(opStatus, "abc", ""));
  s.answers.push_back(packetBytes(opData, le(3), ""));
  s.answers.push_back(packetBytes(opFileOpenResult, "1234", ""));
  s.answers.push_back(packetBytes(opData, "", "too long"));
  auto client = s.client();
  auto st = client->doPaths(opMakeDir, {"/Documents/a"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "AFC: short status");
  auto wrongOp = client->open("/Documents/f", kReadOnly);
  ASSERT_FALSE(wrongOp);
  EXPECT_EQ(wrongOp.error().Text(), "AFC: open /Documents/f: unexpected answer 0x2");
  auto shortHandle = client->open("/Documents/f", kReadOnly);
  ASSERT_FALSE(shortHandle);
  EXPECT_EQ(shortHandle.error().Text(), "AFC: open /Documents/f: unexpected answer 0xe");
  // The answer holds 8 bytes and the buffer 4. The read must fail rather than write past the
  // buffer or quietly drop the rest.
  char buf[4];
  auto n = client->read(1, buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "AFC: read answered more than asked");
  // None of these broke the link.
  s.answers.push_back(statusBytes(0));
  EXPECT_TRUE(client->close(1));
}

TEST(AfcClient, ListingsAndFileInfo) {
  Script s;
  // Names are separated by zero bytes. The two dot entries and the empty name between two zeros
  // are left out. The length is given because a string built from the bare literal would stop at
  // the first zero.
  s.answers.push_back(packetBytes(opData, "", std::string(".\0..\0b.txt\0\0Sync\0", 17)));
  // Keys and values alternate. The last key has no value and must not disturb the others. The
  // literal is split before 12 because \012 would be read as a single octal escape.
  s.answers.push_back(packetBytes(opData, "",
                                  std::string("st_size\0"
                                              "12\0st_ifmt\0S_IFREG\0st_odd",
                                              34)));
  // A size that is not a number gives 0 and no error.
  s.answers.push_back(packetBytes(opData, "", std::string("st_ifmt\0S_IFDIR\0st_size\0x\0", 26)));
  auto client = s.client();
  EXPECT_THAT(client->readDir("/Documents").value(), ElementsAre("b.txt", "Sync"));
  auto file = client->stat("/Documents/b.txt").value();
  EXPECT_FALSE(file.dir);
  EXPECT_EQ(file.size, 12);
  auto folder = client->stat("/Documents/Sync").value();
  EXPECT_TRUE(folder.dir);
  EXPECT_EQ(folder.size, 0);
}

TEST(AfcPaths, CleanedUnderTheRootOrRefused) {
  struct Case {
    std::string in;
    const char* out;  // nullptr: refused
  };
  // A step up is fine while it stays below the root: Sync/x/../y becomes Sync/y. In a/../../x the
  // first step cancels a and the second leaves the root, so it is refused. An absolute path is
  // refused, not moved under the root. A zero byte ends a path in a request, so one inside the
  // name would make the phone act on a shorter path.
  const Case cases[] = {
      {"", "/Documents"},
      {".", "/Documents"},
      {"Sync//a/./b", "/Documents/Sync/a/b"},
      {"Sync/x/../y", "/Documents/Sync/y"},
      {"..", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"/etc/passwd", nullptr},
      {std::string("a\0b", 3), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto p = abs("/Documents", c.in);
    if (c.out) {
      ASSERT_TRUE(p) << p.error().Text();
      EXPECT_EQ(*p, c.out);
    } else {
      ASSERT_FALSE(p);
      EXPECT_THAT(p.error().Text(), ::testing::StartsWith("bad phone path \""));
    }
  }
}

// A refused path never reaches the phone.
TEST(AfcTransport, BadPathsAreRefusedBeforeAnyRequest) {
  Script s;
  Transport t(std::make_unique<scripted>(&s.answers, &s.written));
  EXPECT_FALSE(t.List("../up"));
  EXPECT_FALSE(t.Open("/abs"));
  EXPECT_FALSE(t.Create(std::string("nul\0", 4)));
  // The first name is good and the second is not, so both must be checked before anything is sent.
  EXPECT_FALSE(t.Rename("a", "../b"));
  EXPECT_FALSE(t.RemoveAll(".."));
  EXPECT_TRUE(s.written.empty());
}

TEST(AfcTransport, RenameOntoATakenNameRemovesItAndTriesOnceMore) {
  Script s;
  // The answers in order: the name is taken, the removal worked, the second rename worked.
  s.answers = {statusBytes(kExists), statusBytes(0), statusBytes(0)};
  Transport t(std::make_unique<scripted>(&s.answers, &s.written));
  EXPECT_TRUE(t.Rename("Sync/x.part", "Sync/x"));
  EXPECT_THAT(s.ops(), ElementsAre(opRenamePath, opRemovePath, opRenamePath));
  // The closing zero byte makes the match exact: the path removed is the target x and not x.part,
  // which would lose the new file.
  EXPECT_THAT(s.written[1], HasSubstr(std::string("/Documents/Sync/x\0", 18)));
  // Any other refusal is the rename's failure, with the old path.
  s.answers = {statusBytes(kNotFound)};
  auto gone = t.Rename("Sync/y.part", "Sync/y");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "rename Sync/y.part: AFC: not found");
  EXPECT_TRUE(Is(gone.error(), ErrNotFound));
}

// Create opens first; only when the phone finds a folder missing does it
// make each folder on the way (an existing one is no error) and open again.
TEST(AfcTransport, CreateMakesEachFolderOnlyWhenOneIsMissing) {
  Script s;
  // The first open finds a folder missing, Sync exists already, Sync/c is made, and the second
  // open gets handle 5.
  s.answers = {statusBytes(kNotFound), statusBytes(kExists), statusBytes(0),
               packetBytes(opFileOpenResult, le(5), "")};
  Transport t(std::make_unique<scripted>(&s.answers, &s.written));
  auto w = t.Create("Sync/c/f.part");
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_THAT(s.ops(), ElementsAre(opFileOpen, opMakeDir, opMakeDir, opFileOpen));
  EXPECT_THAT(s.written[1], HasSubstr(std::string("/Documents/Sync\0", 16)));
  EXPECT_THAT(s.written[2], HasSubstr(std::string("/Documents/Sync/c\0", 18)));
  // These serve the rest of the test: the close of the first writer, the second Create with handle
  // 6, and its close.
  s.answers = {statusBytes(0), packetBytes(opFileOpenResult, le(6), ""), statusBytes(0)};
  EXPECT_TRUE((*w)->Close());
  // The folders are there now: one request.
  s.written.clear();
  auto again = t.Create("Sync/c/g.part");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_THAT(s.ops(), ElementsAre(opFileOpen));
  EXPECT_TRUE((*again)->Close());
}

TEST(AfcTransport, OpenOfAMissingFileIsNotFoundWithThePath) {
  Script s;
  // The first answer is for the open, the second for the removal at the end.
  s.answers = {statusBytes(kNotFound), statusBytes(kNotFound)};
  Transport t(std::make_unique<scripted>(&s.answers, &s.written));
  auto r = t.Open("Sync/c/state.json");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open Sync/c/state.json: AFC: not found");
  EXPECT_TRUE(Is(r.error(), ErrNotFound));
  EXPECT_TRUE(Is(r.error(), protocol::ErrPhoneAnswered));
  // Removing what is not there is success.
  EXPECT_TRUE(t.RemoveAll("Sync/c/request.json"));
}

// Small writes gather into 1 MiB requests; a large one goes out in pieces of
// at most 1 MiB; reads ask for at most 1 MiB.
TEST(AfcTransport, BulkDataMovesInPiecesOfAtMostOneMebibyte) {
  Script s;
  s.answers = {packetBytes(opFileOpenResult, le(9), "")};
  // Five statuses: one for each of the four write requests and one for the close.
  for (int i = 0; i < 5; i++)
    s.answers.push_back(statusBytes(0));
  Transport t(std::make_unique<scripted>(&s.answers, &s.written));
  auto w = t.Create("big.bin");
  ASSERT_TRUE(w);
  const std::string small(1000, 's');
  for (int i = 0; i < 10; i++)
    ASSERT_TRUE((*w)->Write(small));
  EXPECT_THAT(s.ops(), ElementsAre(opFileOpen));  // still in the buffer
  ASSERT_TRUE((*w)->Write(std::string((3 << 20) + 5, 'b')));
  ASSERT_TRUE((*w)->Close());
  std::vector<size_t> payloads;
  // A file write puts two entries in written, the header first and the payload right after it. A
  // header followed by something without the magic is therefore a write, and the second entry's
  // size is the size of the piece.
  for (size_t i = 0; i + 1 < s.written.size(); i++) {
    if (s.ops().size() && s.written[i].starts_with("CFA6LPAA") &&
        !s.written[i + 1].starts_with("CFA6LPAA"))
      payloads.push_back(s.written[i + 1].size());
  }
  // The ten small writes leave 10,000 bytes in the buffer. With the 3 MiB + 5 bytes after them,
  // that fills three pieces of 1,048,576 and leaves 10,005 for the close. The large write fills up
  // the started piece instead of sending it short.
  EXPECT_THAT(payloads, ElementsAre(1 << 20, 1 << 20, 1 << 20, 10000 + 5));
  EXPECT_EQ(s.ops().back(), opFileClose);

  Script r;
  r.answers = {packetBytes(opFileOpenResult, le(2), ""),
               packetBytes(opData, "", std::string(1 << 20, 'x')), packetBytes(opData, "", "")};
  Transport rt(std::make_unique<scripted>(&r.answers, &r.written));
  auto reader = rt.Open("big.bin");
  ASSERT_TRUE(reader);
  std::string buf(3 << 20, '\0');
  EXPECT_EQ((*reader)->Read(buf).value(), size_t{1} << 20);
  uint64_t asked;
  // The header data starts at offset 40 with the 8-byte handle, so the length asked for is at 48.
  // Entry 0 is the open request and entry 1 the read.
  std::memcpy(&asked, r.written[1].data() + 48, 8);
  EXPECT_EQ(asked, uint64_t{1} << 20);
  // An answer without data is the end of the file, not an error.
  EXPECT_EQ((*reader)->Read(buf).value(), 0u);
}

// The faults of a phone, through the real client library and the fake.
class AfcFaults : public ::testing::Test {
 protected:
  // The cable must be up before Open is called, because its constructor points
  // USBMUXD_SOCKET_ADDRESS at the fake. With one phone on it, Open needs no id.
  AfcFaults() : cable({cvn::testing::readyPhone("fault-phone-00000000001")}) {
    auto t = Open("");
    EXPECT_TRUE(t) << t.error().Text();
    if (t) link = *t;
  }
  ~AfcFaults() override {
    // The link is closed while the fake phone still runs; the members go only after this body.
    if (link) (void)link->Close();
  }
  Status put(const std::string& path, const std::string& content) {
    auto w = link->Create(path);
    if (!w) return Fail(std::move(w).error());
    auto ok = (*w)->Write(content);
    // The writer is closed even when the write failed, so no file stays open on a link that is
    // used again. The write's error goes first, as it is the cause.
    auto closed = (*w)->Close();
    if (!ok) return ok;
    return closed;
  }
  cvn::testing::FakeCable cable;
  protocol::TransportPtr link;
};

TEST_F(AfcFaults, AFullPhoneRefusesTheWriteAndTheLinkLivesOn) {
  cable.server().SetFaults("fault-phone-00000000001", {.FullPaths = {}, .Full = true});
  // 3 MiB is more than the writer's 1 MiB buffer, so requests go out during Write and the refusal
  // does not wait for the close.
  auto ok = put("Sync/c/in/b/000001.part", std::string(3 << 20, 'x'));
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().Text(), "AFC: no space left on the iPhone");
  EXPECT_TRUE(Is(ok.error(), protocol::ErrPhoneAnswered));
  // Empty faults make the phone healthy again, and the same path on the same link must now work.
  cable.server().SetFaults("fault-phone-00000000001", {});
  EXPECT_TRUE(put("Sync/c/in/b/000001.part", "fits now"));
}

TEST_F(AfcFaults, ACutInTheMiddleOfAReadKillsTheLinkForGood) {
  ASSERT_TRUE(put("f.bin", std::string(300000, 'f')));
  auto r = link->Open("f.bin");
  ASSERT_TRUE(r);
  // The fault is set after the open, so the open succeeds and the cut falls in the read.
  cable.server().SetFaults("fault-phone-00000000001",
                           {.FullPaths = {}, .Full = false, .CutRead = true});
  auto text = ReadAll(**r);
  ASSERT_FALSE(text);
  EXPECT_TRUE(Is(text.error(), protocol::ErrConnectionLost)) << text.error().Text();
  // Asked twice, the dead link gives the first failure's text both times, with the listing's own
  // words around it.
  for (int i = 0; i < 2; i++) {
    auto listed = link->List("");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(Is(listed.error(), protocol::ErrConnectionLost));
    EXPECT_THAT(listed.error().Text(), HasSubstr(text.error().Text()));
  }
}

TEST_F(AfcFaults, AnAnswerAnnouncingTwoMillionBytesOfHeaderIsRefused) {
  cable.server().SetFaults("fault-phone-00000000001",
                           {.FullPaths = {}, .Full = false, .CutRead = false, .BigHeader = true});
  auto listed = link->List("");
  ASSERT_FALSE(listed);
  // The gap after list is the empty path that was passed in.
  EXPECT_EQ(listed.error().Text(), "list : AFC connection lost: AFC: bad packet header");
  EXPECT_TRUE(Is(listed.error(), protocol::ErrConnectionLost));
}

}  // namespace
}  // namespace cvn::links::iphone::detail
