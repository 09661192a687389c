// SPDX-License-Identifier: LicenseRef-proprietary
// Our own lockdown client: framed property lists on the phone's port 62078,
// a session under the pair record the multiplexer keeps, TLS whenever the
// phone asks for it, lockdown's values and the starting of services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "links/iphone/cable.h"
#include "links/iphone/framed.h"

namespace cvn::links::iphone::detail {

// What a session needs of the pair record.
struct pairing {
  std::string hostID;
  std::string systemBUID;
  std::string rootCertificate;  // PEM, as the record keeps it
  std::string rootPrivateKey;
};

class lockdownClient {
 public:
  // QueryType, the pair record, StartSession and, when its answer asks, TLS.
  static Result<std::unique_ptr<lockdownClient>> open(const cableEntry& phone);

  // The value at domain and key; both null: every value of the phone.
  Result<plistHandle> getValue(const char* domain, const char* key);
  struct service {
    uint16_t port = 0;
    bool ssl = false;  // EnableServiceSSL: the service's connection starts with TLS
  };
  Result<service> startService(const char* name);
  const pairing& pair() const { return pair_; }

 private:
  lockdownClient(std::unique_ptr<conn> c, pairing p) : c_(std::move(c)), pair_(std::move(p)) {}
  // One request and its answer; an answer carrying "Error" is a failure.
  Result<plistHandle> call(plistHandle request);

  std::unique_ptr<conn> c_;
  pairing pair_;
};

}  // namespace cvn::links::iphone::detail
