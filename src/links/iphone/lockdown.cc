// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/iphone/lockdown.h"

#include "base/try.h"
#include "links/iphone/mux.h"
#include "links/iphone/plist_text.h"
#include "links/iphone/tls.h"

namespace cvn::links::iphone::detail {
namespace {

// Opens a session with the phone's lockdown port and sends requests over it. open connects through
// the multiplexer, checks who answers, reads the pair record and starts the session, putting a TLS
// stream in place of the plain one when the phone asks. After that, getValue and startService
// build a request dictionary and hand it to call, which does one write and one read on the shared
// stream c_. Nothing here locks, so callers on several threads must take turns, or one could read
// another's answer.
constexpr uint16_t kLockdownPort = 62078;
constexpr const char* kLabel = "cvn";

plistHandle request(const char* name) {
  plistHandle r(plist_new_dict());
  plist_dict_set_item(r.get(), "Label", plist_new_string(kLabel));
  plist_dict_set_item(r.get(), "Request", plist_new_string(name));
  return r;
}

// A text or data entry of the pair record (the PEM texts are data).
std::string recordText(plist_t record, const char* key) {
  plist_t item = plist_dict_get_item(record, key);
  if (item && plist_get_node_type(item) == PLIST_DATA) {
    uint64_t n = 0;
    // The bytes belong to the node and come with their own length, so they are copied by count and
    // not up to a terminating zero.
    const char* p = plist_get_data_ptr(item, &n);
    return std::string(p, n);
  }
  return stringAt(record, key);
}

Result<pairing> readPairing(const std::string& udid) {
  auto record = muxPairRecord(udid);
  if (!record) {
    if (Is(record.error(), ErrNotPaired)) {
      return Fail(Error(ErrNotPaired,
                        "lockdown: this computer is not paired with the iPhone: unlock it, open "
                        "Apple Devices and tap Trust on the iPhone"));
    }
    return Fail(std::move(record).error());
  }
  pairing p;
  p.hostID = recordText(record->get(), "HostID");
  p.systemBUID = recordText(record->get(), "SystemBUID");
  p.rootCertificate = recordText(record->get(), "RootCertificate");
  p.rootPrivateKey = recordText(record->get(), "RootPrivateKey");
  // SystemBUID is left out of this check because the multiplexer may still supply it below.
  if (p.hostID.empty() || p.rootCertificate.empty() || p.rootPrivateKey.empty())
    return Fail("lockdown: the pair record of " + udid + " is incomplete");
  // The session carries the multiplexer's own identity, as libimobiledevice
  // sends it; the record's copy stands in when the multiplexer has none.
  auto buid = muxBUID();
  if (buid) p.systemBUID = *buid;
  // muxBUID fails on an empty BUID, so an empty text here means that buid holds an error to wrap.
  if (p.systemBUID.empty()) return Fail(Error::Wrap("lockdown", std::move(buid).error()));
  return p;
}

}  // namespace

Result<std::unique_ptr<lockdownClient>> lockdownClient::open(const cableEntry& phone) {
  auto plain = TRY_WRAP(muxConnect(phone.deviceID, kLockdownPort), "lockdown");
  // The client starts with an empty pairing: call needs the stream for QueryType, which goes out
  // before the pair record is read.
  std::unique_ptr<lockdownClient> c(new lockdownClient(std::move(plain), {}));
  plistHandle type = TRY(c->call(request("QueryType")));
  if (std::string t = stringAt(type.get(), "Type"); t != "com.apple.mobile.lockdown")
    return Fail("lockdown: the phone's port answers as " + (t.empty() ? "nothing known" : t));
  c->pair_ = TRY(readPairing(phone.serial));
  plistHandle start = request("StartSession");
  plist_dict_set_item(start.get(), "ProtocolVersion", plist_new_string("2"));
  plist_dict_set_item(start.get(), "HostID", plist_new_string(c->pair_.hostID.c_str()));
  plist_dict_set_item(start.get(), "SystemBUID", plist_new_string(c->pair_.systemBUID.c_str()));
  plistHandle session = TRY(c->call(std::move(start)));
  plist_t ssl = plist_dict_get_item(session.get(), "EnableSessionSSL");
  uint8_t on = 0;
  // A missing entry, or one that is not a boolean, leaves on at 0 and the session stays plain.
  if (ssl && plist_get_node_type(ssl) == PLIST_BOOLEAN) plist_get_bool_val(ssl, &on);
  if (on) {
    // The session's answer went out plain; from here on the phone speaks TLS.
    auto secured = secure(std::move(c->c_), c->pair_.rootCertificate, c->pair_.rootPrivateKey);
    if (!secured) {
      // Only a failed handshake gets the advice to pair again; other failures, such as an
      // unreadable key, keep their own text.
      if (Is(secured.error(), ErrHandshake))
        return Fail(Error::Wrap(trustText("SSL"), std::move(secured).error()));
      return Fail(Error::Wrap("lockdown", std::move(secured).error()));
    }
    // The move into secure left c_ empty, so the next call would have no stream without this.
    c->c_ = std::move(*secured);
  }
  return c;
}

// The request names itself in error texts, so an unknown code X from StartService reads "lockdown:
// StartService: X". Codes that trustText knows are replaced by its advice to the user.
Result<plistHandle> lockdownClient::call(plistHandle req) {
  std::string name = stringAt(req.get(), "Request");
  TRY_WRAP(sendFramed(*c_, req.get()), "lockdown: " + name);
  plistHandle answer = TRY_WRAP(readFramed(*c_), "lockdown: " + name);
  std::string error = stringAt(answer.get(), "Error");
  if (error.empty()) return answer;
  std::string text = trustText(error);
  return Fail(text.empty() ? "lockdown: " + name + ": " + error : text);
}

Result<plistHandle> lockdownClient::getValue(const char* domain, const char* key) {
  plistHandle req = request("GetValue");
  if (domain) plist_dict_set_item(req.get(), "Domain", plist_new_string(domain));
  if (key) plist_dict_set_item(req.get(), "Key", plist_new_string(key));
  plistHandle answer = TRY(call(std::move(req)));
  plist_t value = plist_dict_get_item(answer.get(), "Value");
  if (!value) return Fail("lockdown: GetValue: the answer holds no value");
  // The value is a node inside answer, which is released on return, so the caller gets a copy of
  // its own.
  return plistHandle(plist_copy(value));
}

Result<lockdownClient::service> lockdownClient::startService(const char* name) {
  plistHandle req = request("StartService");
  plist_dict_set_item(req.get(), "Service", plist_new_string(name));
  plistHandle answer = TRY(call(std::move(req)));
  service s;
  s.port = static_cast<uint16_t>(uintAt(answer.get(), "Port"));
  // uintAt gives 0 for a missing or non-integer port, so this one test covers those cases too.
  if (s.port == 0) return Fail(std::string("lockdown: StartService ") + name + ": no port");
  plist_t ssl = plist_dict_get_item(answer.get(), "EnableServiceSSL");
  uint8_t on = 0;
  if (ssl && plist_get_node_type(ssl) == PLIST_BOOLEAN) plist_get_bool_val(ssl, &on);
  s.ssl = on != 0;
  return s;
}

}  // namespace cvn::links::iphone::detail
