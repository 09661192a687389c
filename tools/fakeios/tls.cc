// SPDX-License-Identifier: LicenseRef-proprietary
#include "fakeios/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>
#include <sys/socket.h>

#include <functional>

#include "base/try.h"
#include "fakeios/fakeios.h"
#include "fakeios/plist_util.h"

namespace cvn::fakeios {
namespace {

// Turns an OpenSSL free function into a deleter type, so each handle below is released on every
// early return without a deleter stored beside it.
template <auto Free>
struct freeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using keyPtr = std::unique_ptr<EVP_PKEY, freeWith<EVP_PKEY_free>>;
using certPtr = std::unique_ptr<X509, freeWith<X509_free>>;
using bioPtr = std::unique_ptr<BIO, freeWith<BIO_free>>;
using ctxPtr = std::unique_ptr<SSL_CTX, freeWith<SSL_CTX_free>>;
using sslPtr = std::unique_ptr<SSL, freeWith<SSL_free>>;

// 315,360,000 seconds, with leap days left out.
constexpr long kTenYears = 10L * 365 * 24 * 60 * 60;

// Reports the oldest queued error and drops the rest, so that leftovers on this thread are not
// taken for the result of a later TLS call.
std::string opensslError(const char* what) {
  char buf[256];
  unsigned long e = ERR_get_error();
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return std::string(what) + ": " + buf;
}

// Runs the writer on a memory BIO and copies the text out before the BIO frees it. An empty string
// stands for failure, which MakePairing checks for.
std::string pem(const std::function<int(BIO*)>& write) {
  bioPtr b(BIO_new(BIO_s_mem()));
  if (!b || write(b.get()) != 1) return "";
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The context lets values refer to the certificate itself: "hash" is computed from its public key,
// so that key must be set first. The extension is freed here because X509_add_ext stores a copy.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for key, signed by signer (issuer null: self-signed).
Result<certPtr> certificate(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, bool ca) {
  certPtr c(X509_new());
  if (!c) return Fail(opensslError("X509_new"));
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 0);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), kTenYears);
  X509_set_pubkey(c.get(), key);
  // A self-signed certificate serves as its own issuer in the extension context.
  X509* from = issuer != nullptr ? issuer : c.get();
  // The conditional covers the whole "&&" chain: a CA gets basic constraints alone, while the
  // others also need the key usage to succeed.
  bool ok = ca ? addExtension(c.get(), from, NID_basic_constraints, "critical,CA:TRUE")
               : addExtension(c.get(), from, NID_basic_constraints, "critical,CA:FALSE") &&
                     addExtension(c.get(), from, NID_key_usage,
                                  "critical,digitalSignature,keyEncipherment");
  ok = ok && addExtension(c.get(), from, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension set above.
  if (!ok || X509_sign(c.get(), signer, EVP_sha256()) == 0)
    return Fail(opensslError("sign a certificate"));
  return c;
}

Result<keyPtr> rsaKey() {
  keyPtr k(EVP_RSA_gen(2048));
  if (!k) return Fail(opensslError("make an RSA key"));
  return k;
}

std::string certPEM(X509* c) {
  return pem([c](BIO* b) { return PEM_write_bio_X509(b, c); });
}
// PKCS#1 ("RSA PRIVATE KEY"), as the library writes its own.
std::string keyPEM(EVP_PKEY* k) {
  // No cipher and no passphrase are given, so the key is written unencrypted.
  return pem([k](BIO* b) {
    return PEM_write_bio_PrivateKey_traditional(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// The BIO reads the string in place without a copy. Text that is no PEM certificate gives null,
// which AcceptTLS checks; readKey works the same way.
certPtr readCert(const std::string& text) {
  bioPtr b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return certPtr(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}
keyPtr readKey(const std::string& text) {
  bioPtr b(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  return keyPtr(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

// Borrows the descriptor; the connection thread in mux.cc closes it.
class plainStream : public Stream {
 public:
  explicit plainStream(int fd) : fd_(fd) {}
  bool Read(void* buf, size_t n) override { return ReadFull(fd_, buf, n); }
  bool Write(const void* buf, size_t n) override { return WriteAll(fd_, buf, n); }
  int Fd() const override { return fd_; }
  bool Plain() const override { return true; }

 private:
  int fd_;
};

// Keeps the context and the connection alive together but borrows the socket: SSL_set_fd does not
// make OpenSSL close it, so dropping this stream leaves the descriptor open for the plain one.
class tlsStream : public Stream {
 public:
  tlsStream(int fd, ctxPtr ctx, sslPtr ssl) : fd_(fd), ctx_(std::move(ctx)), ssl_(std::move(ssl)) {}
  bool Read(void* buf, size_t n) override {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      size_t got = 0;
      // One call returns at most what a single record holds, so a long read takes several rounds.
      // An orderly close_notify before n bytes also gives false.
      if (SSL_read_ex(ssl_.get(), p, n, &got) != 1) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  bool Write(const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      size_t put = 0;
      if (SSL_write_ex(ssl_.get(), p, n, &put) != 1) return false;
      p += put;
      n -= put;
    }
    return true;
  }
  int Fd() const override { return fd_; }
  bool Plain() const override { return false; }
  // Our close_notify, then the client's: the socket is then plain again.
  bool end() {
    // A result of 0 means our close_notify is out but the client's has not been read; the second
    // call waits for it. Only 1 means both have passed.
    int r = SSL_shutdown(ssl_.get());
    if (r == 0) r = SSL_shutdown(ssl_.get());
    return r == 1;
  }

 private:
  int fd_;
  ctxPtr ctx_;
  sslPtr ssl_;
};

// The phone accepts the root certificate it paired with and nothing else.
int onlyOurRoot(int, X509_STORE_CTX* store) {
  // Depth 0 is the certificate the computer itself presents, and the decision falls there; deeper
  // ones pass. OpenSSL's own verdict, the first parameter, is ignored, since no trust store is
  // loaded and the comparison below decides.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* known = static_cast<X509*>(SSL_get_app_data(ssl));
  X509* offered = X509_STORE_CTX_get_current_cert(store);
  // With a Mismatch record the client offers the other pairing's root, the comparison is not 0,
  // and the handshake fails.
  return known != nullptr && offered != nullptr && X509_cmp(known, offered) == 0 ? 1 : 0;
}

}  // namespace

// The root comes first because its key signs the other two. A failing step returns its error
// through TRY, and the handles made so far free themselves.
Result<Pairing> MakePairing(const std::string& hostID, const std::string& buid) {
  keyPtr rootKey = TRY(rsaKey()), hostKey = TRY(rsaKey()), deviceKey = TRY(rsaKey());
  certPtr root = TRY(certificate(rootKey.get(), rootKey.get(), nullptr, true));
  certPtr host = TRY(certificate(hostKey.get(), rootKey.get(), root.get(), false));
  certPtr device = TRY(certificate(deviceKey.get(), rootKey.get(), root.get(), false));
  Pairing p;
  p.HostID = hostID;
  p.SystemBUID = buid;
  p.RootCertificate = certPEM(root.get());
  p.RootPrivateKey = keyPEM(rootKey.get());
  p.HostCertificate = certPEM(host.get());
  p.HostPrivateKey = keyPEM(hostKey.get());
  p.DeviceCertificate = certPEM(device.get());
  p.DevicePrivateKey = keyPEM(deviceKey.get());
  for (const std::string* s : {&p.RootCertificate, &p.RootPrivateKey, &p.HostCertificate,
                               &p.HostPrivateKey, &p.DeviceCertificate, &p.DevicePrivateKey}) {
    if (s->empty()) return Fail(opensslError("write a pairing as PEM"));
  }
  return p;
}

// Builds the computer's half of the pairing. DevicePrivateKey is left out, as only the phone's
// side, AcceptTLS, uses it.
std::string PairRecord(const Pairing& p) {
  Plist r(plist_new_dict());
  SetString(r.get(), "HostID", p.HostID);
  SetString(r.get(), "SystemBUID", p.SystemBUID);
  // The PEM text goes in as data nodes, unlike the two identifiers, which are strings.
  auto data = [&r](const char* key, const std::string& v) {
    plist_dict_set_item(r.get(), key, plist_new_data(v.data(), v.size()));
  };
  data("RootCertificate", p.RootCertificate);
  data("RootPrivateKey", p.RootPrivateKey);
  data("HostCertificate", p.HostCertificate);
  data("HostPrivateKey", p.HostPrivateKey);
  data("DeviceCertificate", p.DeviceCertificate);
  return ToXML(r.get());
}

std::unique_ptr<Stream> PlainStream(int fd) {
  return std::make_unique<plainStream>(fd);
}

// Blocks until the handshake ends and returns null on any failure. The plain answer that announces
// TLS must be sent before this call, since the client's next bytes are its hello.
std::unique_ptr<Stream> AcceptTLS(int fd, const Pairing& phoneKnows) {
  ctxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  certPtr device = readCert(phoneKnows.DeviceCertificate);
  keyPtr key = readKey(phoneKnows.DevicePrivateKey);
  certPtr root = readCert(phoneKnows.RootCertificate);
  // The context takes its own references to the certificate and key, so the local handles may go
  // when this function returns.
  if (!device || !key || !root || SSL_CTX_use_certificate(ctx.get(), device.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
    return nullptr;
  // Without the second flag, a client that presents no certificate would complete the handshake
  // and onlyOurRoot would never be asked.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, onlyOurRoot);
  sslPtr ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return nullptr;
  // The check reads the root during the handshake only.
  SSL_set_app_data(ssl.get(), root.get());
  int ok = SSL_accept(ssl.get());
  // The root is freed on return while the connection lives on, so its pointer must not stay
  // behind. With null here, onlyOurRoot would refuse any later check.
  SSL_set_app_data(ssl.get(), nullptr);
  if (ok != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return std::make_unique<tlsStream>(fd, std::move(ctx), std::move(ssl));
}

// False for a plain stream or an incomplete close. After true, the caller drops the TLS stream and
// continues on the plain one over the same descriptor.
bool EndTLS(Stream& s) {
  auto* t = dynamic_cast<tlsStream*>(&s);
  return t != nullptr && t->end();
}

}  // namespace cvn::fakeios
