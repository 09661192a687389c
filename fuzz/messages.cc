// SPDX-License-Identifier: LicenseRef-proprietary
// Every message of the Sync area read through ReadJSON from a folder that
// plays the phone; the first input byte picks the kind, the rest is the file.
// A message that reads is also signed, checked and written back: what it
// writes must read back to the same message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/path.h"
#include "links/dir/dir.h"
#include "platform/platform.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "protocol/state.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;
namespace protocol = cvn::protocol;
namespace json = cvn::json;
namespace links = cvn::links;

constexpr const char* kSecret = "fuzz-secret-fuzz-secret-fuzz-secret-fuzz-se";
constexpr const char* kPath = "Sync/computer/message.json";

links::Dir& phone() {
  static links::Dir dir(cvn::fuzz::Scratch() + "/phone");
  return dir;
}

// Written as the phone writes it (the link's own writing is not under test).
void put(const std::string& text) {
  static const std::string file = phone().Root() + "/" + kPath;
  static const bool made = bool(cvn::platform::MkdirAll(cvn::path::Dir(file)));
  if (!made || !cvn::platform::WriteFile(file, text)) Broken("cannot write " + file);
}

template <typename M>
void signAndVerify(M& m) {
  if constexpr (protocol::Signed<M>) {
    (void)protocol::Verify(kSecret, m);
    protocol::Sign(kSecret, m);
    if (!protocol::Verify(kSecret, m)) Broken("a message signed with the secret does not verify");
  }
}

template <typename M>
void readMessage(const std::string& text) {
  put(text);
  M m;
  auto found = protocol::ReadJSON(phone(), kPath, m);
  if (!found) {
    if (found.error().Text().empty()) Broken("an error without a text");
    return;
  }
  if (!*found) Broken("a written message was not found");
  signAndVerify(m);
  const std::string once = json::Stored(json::Json(m));
  put(once);
  M again;
  auto back = protocol::ReadJSON(phone(), kPath, again);
  if (!back || !*back) Broken("a message we wrote does not read back: " + once);
  if (json::Stored(json::Json(again)) != once) Broken("a message changes when read back: " + once);
}

// Records of the Restore area that are read without the message header.
template <typename R>
void readRecord(const std::string& text) {
  R r;
  if (!json::Decode(text, r)) return;
  const std::string once = json::Stored(json::Json(r));
  R again;
  if (!json::Decode(once, again) || json::Stored(json::Json(again)) != once)
    Broken("a record changes when read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 11) {
    case 0:
      readMessage<protocol::Hello>(text);
      break;
    case 1:
      readMessage<protocol::Reply>(text);
      break;
    case 2:
      readMessage<protocol::Request>(text);
      break;
    case 3:
      readMessage<protocol::State>(text);
      break;
    case 4:
      readMessage<protocol::InManifest>(text);
      break;
    case 5:
      readMessage<protocol::InAck>(text);
      break;
    case 6:
      readMessage<protocol::OutManifest>(text);
      break;
    case 7:
      readMessage<protocol::OutAck>(text);
      break;
    case 8:
      readMessage<protocol::Scan>(text);
      break;
    case 9:
      readRecord<protocol::RestoreEnd>(text);
      break;
    case 10:
      readRecord<protocol::RestoreStream>(text);
      break;
  }
  return 0;
}
