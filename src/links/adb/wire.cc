// SPDX-License-Identifier: LicenseRef-proprietary
// The host protocol: connections to the server, requests, hex-length texts.
#include <cstdio>

#include "base/quote.h"
#include "base/try.h"
#include "links/adb/adb.h"
#include "links/adb/wire.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cvn::links::adb::detail {

// Opens connections to the adb server on this computer and speaks its host protocol over them.
// dial yields a Wire, request sends one length-prefixed command and checks the answer, and device
// chains them to reach one service of one phone, to which the bytes belong from then on.
// idleTimeout is read at each call, so a change also affects connections already open.
std::chrono::milliseconds idleTimeout{60'000};
std::chrono::milliseconds statusTimeout{2'000};

namespace {

// A server connection whose every read and write must move within the idle time.
class IdleWire : public Wire {
 public:
  explicit IdleWire(std::unique_ptr<platform::Conn> c) : c_(std::move(c)) {}
  Result<size_t> Read(std::span<char> buf) override { return c_->Read(buf, idleTimeout); }
  Result<size_t> ReadWithin(std::span<char> buf, std::chrono::milliseconds timeout) override {
    return c_->Read(buf, timeout);
  }
  Status Write(std::string_view a, std::string_view b) override {
    return c_->Write2(a, b, idleTimeout);
  }

 private:
  std::unique_ptr<platform::Conn> c_;
};

// Reads may return fewer bytes than asked, hence the loop. The time limit holds for each read, not
// for the whole fill, so a slow but moving stream succeeds. An empty buf succeeds without reading.
Status fillFrom(Wire& w, std::span<char> buf, std::optional<std::chrono::milliseconds> within) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = within ? w.ReadWithin(buf.subspan(got), *within) : w.Read(buf.subspan(got));
    if (!n) return Fail(std::move(n).error());
    if (*n == 0) return Fail(ErrUnexpectedEOF);
    got += *n;
  }
  return {};
}

}  // namespace

Status readFull(Wire& w, std::span<char> buf) {
  return fillFrom(w, buf, std::nullopt);
}

Status readFullWithin(Wire& w, std::span<char> buf, std::chrono::milliseconds timeout) {
  return fillFrom(w, buf, timeout);
}

uint32_t le32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // The top byte is cast first because shifting an int of 0x80 or more by 24 would reach the sign
  // bit.
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

int serverPort() {
  auto v = platform::Getenv("ANDROID_ADB_SERVER_PORT");
  if (v && !v->empty()) {
    char* end = nullptr;
    long port = std::strtol(v->c_str(), &end, 10);
    // Text after the digits, as in 5038x, or a number out of range falls back to the default port
    // without an error.
    if (*end == '\0' && port > 0 && port < 65536) return static_cast<int>(port);
  }
  return 5037;
}

Result<std::unique_ptr<Wire>> dial() {
  auto c = platform::Conn::Dial("127.0.0.1", serverPort(), std::chrono::seconds(2));
  if (!c)
    return Fail(Error(ErrNoAdbServer, std::string(ErrNoAdbServer.Text) + ": " + c.error().Text()));
  return std::unique_ptr<Wire>(std::make_unique<IdleWire>(std::move(*c)));
}

Result<std::string> readHexText(Wire& w) {
  char digits[4];
  TRY(readFull(w, digits));
  size_t n = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) return Fail("bad length " + Quote(std::string_view(digits, 4)));
    n = n * 16 + static_cast<size_t>(v);
  }
  // Four digits allow at most ffff, so a bad length costs no more than 65,535 bytes here. For
  // example, 001c announces 28 bytes.
  std::string text(n, '\0');
  TRY(readFull(w, text));
  return text;
}

Status request(Wire& w, std::string_view payload) {
  char len[5];
  // len has room for four digits and the NUL, so a payload must not be longer than 65,535 bytes.
  std::snprintf(len, sizeof len, "%04x", static_cast<unsigned>(payload.size()));
  std::string p(payload);
  TRY_WRAP(w.Write(std::string_view(len, 4), payload), p);
  char answer[4];
  TRY_WRAP(readFull(w, answer), p);
  std::string_view a(answer, 4);
  if (a == "OKAY") return {};
  if (a == "FAIL") {
    auto text = readHexText(w);
    if (!text) return Wrapf(p, std::move(text).error());
    return Fail("adb: " + *text);
  }
  return Fail(p + ": bad reply " + Quote(a));
}

Result<std::unique_ptr<Wire>> device(const std::string& serial, const std::string& service) {
  auto w = TRY(dial());
  // The order matters: the server must first tie the connection to the phone, or the service
  // request would not be addressed to it.
  TRY(request(*w, "host:transport:" + serial));
  TRY(request(*w, service));
  return w;
}

std::string syncRequest(std::string_view id, std::string_view arg) {
  std::string s(id);
  uint32_t n = static_cast<uint32_t>(arg.size());
  // Lowest byte first, whatever the machine's own order: a length of 300 is sent as 2c 01 00 00.
  for (int i = 0; i < 4; i++)
    s += static_cast<char>((n >> (8 * i)) & 0xff);
  s += arg;
  return s;
}

}  // namespace cvn::links::adb::detail
