// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's side of its encrypted connections: the certificates a pairing
// leaves on the computer and on the phone, and TLS over a connection the
// multiplexer handed over.
//
// A pairing as libimobiledevice makes one: a root key and a self-signed root
// certificate (CA), a host key and certificate signed by the root, and the
// device's certificate for the phone's own key, signed by the root as well;
// RSA 2048, SHA-256, ten years. The pair record carries all of them as PEM.
//
// When the library enables TLS (after a StartSession that answered
// "EnableSessionSSL", or on a service connection whose StartService answered
// "EnableServiceSSL") it is the TLS client and presents the record's root
// certificate and key; the phone presents the device certificate and accepts
// only the root certificate it learnt when it paired. The phone speaks TLS 1.2
// at most, so a refused certificate fails the client's handshake itself
// rather than its first request.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"

namespace cvn::fakeios {

struct Pairing {
  std::string HostID;
  std::string SystemBUID;
  std::string RootCertificate;  // PEM, each of these
  std::string RootPrivateKey;
  std::string HostCertificate;
  std::string HostPrivateKey;
  std::string DeviceCertificate;
  std::string DevicePrivateKey;  // the phone's; not in the record
};

// A new pairing under hostID, with fresh keys.
Result<Pairing> MakePairing(const std::string& hostID, const std::string& buid);
// The pair record the multiplexer hands the library (an XML plist).
std::string PairRecord(const Pairing& p);

// One connection's bytes, plain or through TLS.
class Stream {
 public:
  virtual ~Stream() = default;
  // Whole reads and writes; false when the connection closed or failed.
  virtual bool Read(void* buf, size_t n) = 0;
  virtual bool Write(const void* buf, size_t n) = 0;
  // The socket beneath.
  virtual int Fd() const = 0;
  // True when bytes on the socket are the bytes of the stream (no TLS).
  virtual bool Plain() const = 0;
};

// The socket as it is.
std::unique_ptr<Stream> PlainStream(int fd);

// The phone's end of TLS on fd: a server with the device certificate that
// accepts only a client presenting the root certificate of `phoneKnows`. Null when the handshake
// failed (the connection is then of no further use).
std::unique_ptr<Stream> AcceptTLS(int fd, const Pairing& phoneKnows);

// Ends TLS on a stream AcceptTLS made (close_notify both ways), leaving the
// socket at the first plain byte after it; false when that failed.
bool EndTLS(Stream& s);

}  // namespace cvn::fakeios
