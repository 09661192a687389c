// SPDX-License-Identifier: LicenseRef-proprietary
// The AFC client's reading of the phone's answers: any bytes, served in
// pieces whose size the first byte picks, to a run of requests. Besides not
// crashing: an answer read whole has exactly the lengths its header
// announces; once the stream broke, every later request fails with the same
// error without writing; every failure is the phone's answer, a lost
// connection, or one of the client's own refusals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "links/iphone/afc.h"
#include "scratch.h"

namespace {

using namespace cvn::links::iphone::detail;
using cvn::fuzz::Broken;

struct served : conn {
  std::string data;
  size_t pos = 0, piece = 1;
  size_t writes = 0;
  cvn::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min<size_t>({buf.size(), data.size() - pos, piece});
    std::memcpy(buf.data(), data.data() + pos, n);
    pos += n;
    return n;
  }
  cvn::Status Write(std::string_view) override {
    writes++;
    return {};
  }
  void Close() override {}
};

bool known(const cvn::Error& e) {
  const std::string& t = e.Text();
  return Is(e, cvn::protocol::ErrPhoneAnswered) || Is(e, cvn::protocol::ErrConnectionLost) ||
         t == "AFC: short status" || t == "AFC: read answered more than asked" ||
         t.starts_with("AFC: open /Documents/f: unexpected answer 0x");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The packet reader alone, on the whole input.
  {
    served s;
    s.data.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    s.piece = 1 + data[0] % 64;
    auto p = readPacket(s);
    if (p) {
      uint64_t thisLength, entire;
      std::memcpy(&entire, s.data.data() + 8, 8);
      std::memcpy(&thisLength, s.data.data() + 16, 8);
      if (p->headerData.size() != thisLength - 40 || p->payload.size() != entire - thisLength ||
          s.pos != entire) {
        Broken("a packet's parts differ from its header's lengths");
      }
    }
  }
  // The client over the same bytes, request after request.
  auto owned = std::make_unique<served>();
  served* s = owned.get();
  s->data.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  s->piece = 1 + data[0] % 64;
  afc client(std::move(owned));
  std::optional<cvn::Error> dead;
  char buf[64];
  for (int i = 0; i < 32 && s->pos < s->data.size(); i++) {
    size_t writesBefore = s->writes;
    cvn::Status st;
    switch (i % 4) {
      case 0:
        if (auto r = client.readDir("/Documents"); !r) st = cvn::Fail(r.error());
        break;
      case 1:
        if (auto r = client.stat("/Documents/f"); !r) st = cvn::Fail(r.error());
        break;
      case 2:
        if (auto r = client.open("/Documents/f", kReadOnly); !r) st = cvn::Fail(r.error());
        break;
      default:
        if (auto r = client.read(1, buf); !r) {
          st = cvn::Fail(r.error());
        } else if (*r > sizeof(buf)) {
          Broken("a read gave more than its buffer");
        }
    }
    if (dead) {
      if (st || st.error().Text() != dead->Text() || s->writes != writesBefore)
        Broken("a request after a broken stream did not fail at once with the same error");
      continue;
    }
    if (!st) {
      if (!known(st.error())) Broken("an unknown failure: " + st.error().Text());
      if (Is(st.error(), cvn::protocol::ErrConnectionLost)) dead = st.error();
    }
  }
  return 0;
}
