// SPDX-License-Identifier: LicenseRef-proprietary
// lockdownd on port 62078: 4-byte big-endian length, then an XML plist, in
// both directions. Every answer echoes "Request"; a failure carries "Error".
#include <arpa/inet.h>

#include "fakeios/fakeios.h"
#include "fakeios/plist_util.h"

namespace cvn::fakeios {
namespace {

constexpr uint16_t kHouseArrestPort = 49152;

// A key the library turns into a pair record before it asks to pair; the
// phone never accepts the pairing, so only its form matters.
constexpr const char* kDevicePublicKey = R"(-----BEGIN RSA PUBLIC KEY-----
MIIBCgKCAQEAwwOYl1JawGNDnYQBT8CQg8zqtDH3w941OquJnnz+ypMwmLqCVjHA
3x7aduWXrPjHJocK/zbEOE2wZ0DpjSspg5/+MypG3WfHZ8dZvBz7dK9smUVArXqv
9EjTKmUcOeI8zfHcYZ7xn3DluJOxTZ9YqU72E89dBCKbmYufsgs8F0Rp3QpAVFC+
XvXSsLZSFUOxb2/VuUs+Ubp4FSqZ9CpXscYHa2uCuQazyxdaGNhK8hpfq//v1gCK
VBNrNfk4cJmANkMrT+vkwnjOHZy6+BRiHb8GBvJUcBWlspv/EgXtC2q/nabOO8Ni
b5Tbu6yEhXPKmJyK82n8VWbiuGZKrrFSGwIDAQAB
-----END RSA PUBLIC KEY-----
)";

// Reads one framed plist; null when the stream ended or the frame is no plist.
Plist readFramed(Stream& io) {
  uint32_t len = 0;
  if (!io.Read(&len, 4)) return nullptr;
  len = ntohl(len);
  if (len > (4u << 20)) return nullptr;
  std::string body(len, '\0');
  if (!io.Read(body.data(), len)) return nullptr;
  return ParsePlist(body);
}

// The length and the plist in one write: the library reads the length with one receive.
bool sendFramed(Stream& io, plist_t p) {
  std::string xml = ToXML(p);
  uint32_t len = htonl(static_cast<uint32_t>(xml.size()));
  std::string out(reinterpret_cast<const char*>(&len), 4);
  out += xml;
  return io.Write(out.data(), out.size());
}

plist_t allValues(const PhoneSetup& s) {
  plist_t v = plist_new_dict();
  SetString(v, "DeviceName", s.Name);
  SetString(v, "ProductType", s.Model);
  SetString(v, "ProductVersion", s.Version);
  SetString(v, "UniqueDeviceID", s.Serial);
  SetString(v, "DeviceClass", "iPhone");
  return v;
}

// The value at domain/key, or null when the phone has none.
plist_t oneValue(const PhoneSetup& s, const std::string& domain, const std::string& key) {
  if (domain == "com.apple.disk_usage") {
    return key == "TotalDiskCapacity" ? plist_new_uint(s.Capacity) : nullptr;
  }
  if (!domain.empty()) return nullptr;
  if (key == "DeviceName") return plist_new_string(s.Name.c_str());
  if (key == "ProductType") return plist_new_string(s.Model.c_str());
  if (key == "ProductVersion") return plist_new_string(s.Version.c_str());
  if (key == "UniqueDeviceID") return plist_new_string(s.Serial.c_str());
  if (key == "WiFiAddress") return plist_new_string("02:00:00:00:00:01");
  if (key == "DevicePublicKey")
    return plist_new_data(kDevicePublicKey, std::char_traits<char>::length(kDevicePublicKey));
  return nullptr;
}

const char* pairRefusal(Trust t) {
  switch (t) {
    case Trust::Locked:
      return "PasswordProtected";
    case Trust::DialogPending:
      return "PairingDialogResponsePending";
    case Trust::Denied:
      return "UserDeniedPairing";
    default:
      return nullptr;
  }
}

}  // namespace

void ServeLockdown(int fd, Server::Phone& phone, Server& server) {
  const PhoneSetup& s = phone.setup;
  auto plain = PlainStream(fd);
  std::unique_ptr<Stream> tls;  // from StartSession to StopSession
  Stream* io = plain.get();
  for (;;) {
    Plist req = readFramed(*io);
    if (!req) return;
    std::string request = StringAt(req.get(), "Request");
    Plist answer(plist_new_dict());
    plist_t a = answer.get();
    SetString(a, "Request", request);
    std::string error;
    if (request == "QueryType") {
      SetString(a, "Type", "com.apple.mobile.lockdown");
    } else if (request == "GetValue") {
      std::string domain = StringAt(req.get(), "Domain"), key = StringAt(req.get(), "Key");
      plist_t value = domain.empty() && key.empty() ? allValues(s) : oneValue(s, domain, key);
      if (value) {
        plist_dict_set_item(a, "Value", value);
      } else {
        error = "MissingValue";
      }
    } else if (request == "Pair") {
      const char* refusal = pairRefusal(s.TrustState);
      error = refusal ? refusal : "PairingProhibitedOverThisConnection";
    } else if (request == "ValidatePair") {
      if (s.TrustState == Trust::Revoked) error = "InvalidHostID";
    } else if (request == "StartSession") {
      if (s.TrustState == Trust::Revoked) {
        error = "InvalidHostID";
      } else {
        SetString(a, "SessionID", "F00DFACE-0000-4000-8000-" + std::to_string(phone.id));
        plist_dict_set_item(a, "EnableSessionSSL", plist_new_bool(s.SessionTLS ? 1 : 0));
      }
    } else if (request == "StartService") {
      if (StringAt(req.get(), "Service") == "com.apple.mobile.house_arrest") {
        SetString(a, "Service", "com.apple.mobile.house_arrest");
        SetUint(a, "Port", kHouseArrestPort);
        plist_dict_set_item(a, "EnableServiceSSL", plist_new_bool(s.ServiceTLS ? 1 : 0));
      } else {
        error = "InvalidService";
      }
    } else if (request == "StopSession") {
    } else if (request == "Goodbye") {
      SetString(a, "Result", "Success");
    } else {
      error = "UnknownRequest";
    }
    if (!error.empty()) SetString(a, "Error", error);
    if (!sendFramed(*io, a)) return;
    if (request == "Goodbye") return;
    // The answer went out plain; what follows is TLS until StopSession.
    if (request == "StartSession" && error.empty() && s.SessionTLS && !tls) {
      tls = AcceptTLS(fd, server.pairing());
      if (!tls) return;
      server.countTLS();
      io = tls.get();
    } else if (request == "StopSession" && tls) {
      if (!EndTLS(*tls)) return;
      tls.reset();
      io = plain.get();
    }
  }
}

// The vend: one framed plist each way, then the same stream carries AFC.
bool Vend(Stream& io, Server::Phone& phone) {
  Plist req = readFramed(io);
  if (!req) return false;
  std::string command = StringAt(req.get(), "Command"), id = StringAt(req.get(), "Identifier");
  bool there = false;
  if (command == "VendDocuments" || command == "VendContainer") {
    Apps apps = phone.setup.Installed;
    there = (id == "com.ondrel.app" && apps == Apps::Both) ||
            (id == "com.ondrel.app.dev" && apps != Apps::None);
  }
  Plist answer(plist_new_dict());
  if (there) {
    SetString(answer.get(), "Status", "Complete");
  } else {
    SetString(answer.get(), "Error", "ApplicationLookupFailed");
  }
  return sendFramed(io, answer.get()) && there;
}

}  // namespace cvn::fakeios
