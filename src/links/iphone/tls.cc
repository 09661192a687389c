// SPDX-License-Identifier: LicenseRef-proprietary
// OpenSSL over the clients' byte stream through a BIO of our own, so the
// system's sockets stay in the platform layer.
#include "links/iphone/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <climits>
#include <optional>

#include "base/try.h"

namespace cvn::links::iphone::detail {
namespace {

// Runs the client end of TLS over an existing conn. secure loads the certificate and key into a
// context, gives stream and context to a tlsConn and completes the handshake before the caller
// gets the connection. OpenSSL reaches the stream through a BIO whose callbacks find it in the
// tlsConn's pipe. That pipe also keeps the first stream failure, which error texts prefer to
// OpenSSL's own and which makes Close skip the TLS goodbye.
template <auto Free>
struct freeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using ctxPtr = std::unique_ptr<SSL_CTX, freeWith<SSL_CTX_free>>;
using sslPtr = std::unique_ptr<SSL, freeWith<SSL_free>>;
using bioPtr = std::unique_ptr<BIO, freeWith<BIO_free>>;
using certPtr = std::unique_ptr<X509, freeWith<X509_free>>;
using keyPtr = std::unique_ptr<EVP_PKEY, freeWith<EVP_PKEY_free>>;

// Takes the oldest queued error and drops the rest, so that leftovers do not show up as the cause
// of a later failure.
std::string opensslText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "no details";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

// What the BIO reads and writes through, and the stream's first failure.
struct pipe {
  // Borrowed from the tlsConn's plain_, which owns the stream.
  conn* c = nullptr;
  std::optional<Error> failed;
};

// Write reports no count, so success stands for all n bytes. On failure no retry flag is set,
// which makes OpenSSL give up instead of treating -1 as "try again".
int bioWrite(BIO* b, const char* data, int n) {
  auto* p = static_cast<pipe*>(BIO_get_data(b));
  auto ok = p->c->Write(std::string_view(data, static_cast<size_t>(n)));
  if (!ok) {
    if (!p->failed) p->failed = ok.error();
    return -1;
  }
  return n;
}

int bioRead(BIO* b, char* buf, int n) {
  auto* p = static_cast<pipe*>(BIO_get_data(b));
  auto got = p->c->Read(std::span<char>(buf, static_cast<size_t>(n)));
  if (!got) {
    if (!p->failed) p->failed = got.error();
    return -1;
  }
  return static_cast<int>(*got);  // 0: the peer closed
}

// OpenSSL flushes during the handshake and takes a result of 0 as failure; bioWrite holds nothing
// back, so answering 1 is enough.
long bioCtrl(BIO*, int cmd, long, void*) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* streamMethod() {
  // Built once, on first use, and shared by the connections for the life of the program.
  static BIO_METHOD* m = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "cvn stream");
    BIO_meth_set_write(made, bioWrite);
    BIO_meth_set_read(made, bioRead);
    BIO_meth_set_ctrl(made, bioCtrl);
    return made;
  }();
  return m;
}

class tlsConn : public conn {
 public:
  tlsConn(std::unique_ptr<conn> plain, ctxPtr ctx)
      : plain_(std::move(plain)), pipe_{plain_.get(), {}}, ctx_(std::move(ctx)) {}
  ~tlsConn() override { Close(); }
  // The BIO holds the address of pipe_, so the object must stay where it was made.
  tlsConn(const tlsConn&) = delete;
  tlsConn& operator=(const tlsConn&) = delete;

  Status handshake() {
    ssl_.reset(SSL_new(ctx_.get()));
    BIO* bio = BIO_new(streamMethod());
    if (!ssl_ || !bio) return Fail(Error(ErrHandshake, "TLS: " + opensslText()));
    BIO_set_data(bio, &pipe_);
    BIO_set_init(bio, 1);
    // From here ssl_ owns the BIO; passing it as both reader and writer hands over a single
    // reference.
    SSL_set_bio(ssl_.get(), bio, bio);
    if (SSL_connect(ssl_.get()) != 1) {
      std::string cause = pipe_.failed ? pipe_.failed->Text() : opensslText();
      // SSL_shutdown must not follow a failed handshake; with ssl_ empty, Close goes straight to
      // the plain stream.
      ssl_.reset();
      return Fail(Error(ErrHandshake, std::string(ErrHandshake.Text) + ": " + cause));
    }
    return {};
  }

  Result<size_t> Read(std::span<char> buf) override {
    if (!ssl_) return Fail("receive: the connection is closed");
    if (buf.empty()) return size_t{0};
    size_t got = 0;
    if (SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got) == 1) return got;
    int e = SSL_get_error(ssl_.get(), 0);
    // The peer's close_notify is the regular end and reads as 0 bytes. A stream that stops without
    // one is reported as a failure.
    if (e == SSL_ERROR_ZERO_RETURN) return size_t{0};
    return Fail(failure("receive"));
  }
  Status Write(std::string_view data) override {
    if (!ssl_) return Fail("send: the connection is closed");
    while (!data.empty()) {
      size_t put = 0;
      if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &put) != 1)
        return Fail(failure("send"));
      data.remove_prefix(put);
    }
    return {};
  }
  // The goodbye travels through plain_, so it has to go out before plain_ closes, and the peer's
  // reply is not awaited. The destructor calls this again after an explicit Close, when ssl_ is
  // already empty and only the plain stream's Close is repeated.
  void Close() override {
    if (ssl_ && !pipe_.failed) (void)SSL_shutdown(ssl_.get());
    ssl_.reset();
    if (plain_) plain_->Close();
  }

 private:
  // The stream's own failure when there was one, else OpenSSL's.
  Error failure(const char* what) {
    if (pipe_.failed) return Error::Wrap(what, *pipe_.failed);
    return Error(std::string(what) + ": TLS: " + opensslText());
  }

  std::unique_ptr<conn> plain_;
  // Declared after plain_, because members are initialised in this order and the constructor takes
  // the pointer from plain_.
  pipe pipe_;
  ctxPtr ctx_;
  sslPtr ssl_;
};

}  // namespace

Result<std::unique_ptr<conn>> secure(std::unique_ptr<conn> plain, const std::string& certPEM,
                                     const std::string& keyPEM) {
  ctxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return Fail("TLS: " + opensslText());
  // OpenSSL's defaults (TLS 1.2 and up, 2048-bit keys), which the phones the
  // app runs on speak. The phone's certificate is its own, signed by no
  // authority, and not checked, as libimobiledevice does not check it either.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // These BIOs read the caller's strings in place, without a copy.
  bioPtr certBio(BIO_new_mem_buf(certPEM.data(), static_cast<int>(certPEM.size())));
  bioPtr keyBio(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())));
  certPtr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  keyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return Fail("TLS: the pair record's certificate or key is unreadable");
  // The certificate goes in first, so that OpenSSL can refuse a key that does not belong to it.
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
    return Fail("TLS: the pair record's certificate: " + opensslText());
  auto t = std::make_unique<tlsConn>(std::move(plain), std::move(ctx));
  // When this fails, t is destroyed on return and closes the plain connection with it.
  TRY(t->handshake());
  return std::unique_ptr<conn>(std::move(t));
}

}  // namespace cvn::links::iphone::detail
