// SPDX-License-Identifier: LicenseRef-proprietary
// What a phone's Browser mode answers, as the Wi-Fi link reads it; the first
// input byte picks the reader, the rest is the body. Besides not crashing,
// checks that
//   - a sealed answer opens to exactly what was sealed, as raw bytes and in
//     its JSON envelope, and fails with any one byte changed;
//   - raw bytes open only when they are the sealing of what they open to
//     under their own nonce (the tag is checked);
//   - a session that reads has an identifier and a 32-byte salt;
//   - an error answer carries a size only for "wrong_offset" and is the
//     session's end exactly for status 410.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "links/wifi/wifi.h"
#include "protocol/backup.h"
#include "protocol/gcm.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;
namespace wifi = cvn::links::wifi;
namespace json = cvn::json;

const std::string kKey(32, 'k');
const std::string kAD = wifi::AssociatedData("/api/sessions/s1/sync/read?path=a", "s1");
constexpr const char* kOctets = "application/octet-stream";
constexpr const char* kJSON = "application/json";

std::string envelope(const std::string& sealed) {
  return json::Line(json::Json{{"sealed", cvn::protocol::Base64(sealed)}});
}

void roundTrip(const std::string& plain, size_t at) {
  auto sealed = wifi::Seal(kKey, plain, kAD);
  if (!sealed) Broken("cannot seal: " + sealed.error().Text());
  auto raw = wifi::detail::openAnswer(kKey, kAD, kOctets, *sealed);
  auto wrapped = wifi::detail::openAnswer(kKey, kAD, kJSON, envelope(*sealed));
  if (!raw || *raw != plain || !wrapped || *wrapped != plain) {
    Broken("a sealed answer does not open to what was sealed");
  }
  std::string changed = *sealed;
  changed[at % changed.size()] ^= 0x20;
  if (wifi::detail::openAnswer(kKey, kAD, kOctets, changed) ||
      wifi::detail::openAnswer(kKey, kAD, kJSON, envelope(changed))) {
    Broken("a sealed answer with a changed byte opens");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      if (auto plain = wifi::detail::openAnswer(kKey, kAD, kOctets, body)) {
        auto gcm = cvn::protocol::GCM::New(kKey).value();
        if (gcm.SealWith(body.substr(0, 12), *plain, kAD).value_or("") != body) {
          Broken("bytes open that are not the sealing of what they open to");
        }
      }
      break;
    case 1:
      (void)wifi::detail::openAnswer(kKey, kAD, kJSON, body);
      break;
    case 2:
      roundTrip(body, size);
      break;
    case 3:
      if (auto s = wifi::detail::sessionAnswer(body);
          s && (s->id.empty() || s->salt.size() != 32)) {
        Broken("a session without identifier or with a salt of " + std::to_string(s->salt.size()));
      }
      (void)wifi::detail::signInName(body);
      break;
    case 4:
      (void)wifi::detail::listAnswer(body);
      break;
    case 5:
      (void)wifi::detail::writeAnswer(body);
      break;
    case 6: {
      const long status = size > 1 ? 400 + data[1] % 120 : 500;
      int64_t offsetSize = -1;
      cvn::Error e = wifi::detail::answerError(status, body, &offsetSize);
      if (offsetSize >= 0 && !e.Text().starts_with("wrong_offset")) {
        Broken("a size from an answer that is not wrong_offset");
      }
      if ((status == 410) != cvn::Is(e, wifi::ErrSessionEnded)) {
        Broken("status " + std::to_string(status) + " read as " + e.Text());
      }
      (void)wifi::TriesLeft(e);
      break;
    }
  }
  return 0;
}
