#include "core/hash.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace cvn::core {
namespace {

struct mdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<Digest> hashFile(const std::string& path, const std::function<void(size_t)>& onRead) {
  auto fail = [&](Error e) { return Wrapf("hash " + path, std::move(e)); };
  auto f = platform::OpenRead(path);
  if (!f) return fail(std::move(f).error());
  std::unique_ptr<EVP_MD_CTX, mdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail(Error("sha256 unavailable"));
  }
  std::vector<char> buf(kHashChunk);
  for (;;) {
    auto n = (*f)->Read(buf);
    if (!n) return fail(std::move(n).error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *n);
    if (onRead) onRead(*n);
  }
  Digest d;
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), d.bytes.data(), &len);
  d.set = true;
  (void)(*f)->Close();
  return d;
}

}  // namespace cvn::core
