// SPDX-License-Identifier: LicenseRef-proprietary
#include "folder/config.h"

#include <openssl/evp.h>

#include <array>

#include "base/path.h"
#include "base/try.h"
#include "folder/files.h"
#include "platform/platform.h"
#include "protocol/ids.h"

namespace cvn::folder {
using namespace detail;
namespace {

// Finds, loads and saves the settings in desktop.json. The first load creates the computer's id
// and a random secret and saves them before returning, so later loads give the same identity.
// Secret is plain text in memory and sealed only in the document that Save writes.
std::string Base64URL(std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock also writes a closing NUL, hence the + 1. For 32 bytes the buffer is 4 * 11 +
  // 1 = 45, n is 44, and dropping one "=" leaves 43 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

std::string DefaultHome() {
  // An empty CVN_HOME counts as not set.
  if (auto v = platform::Getenv("CVN_HOME"); v && !v->empty()) return *v;
  std::string base = platform::UserConfigDir();
  if (base.empty()) return "Ondrel";
  return path::Join(base, "Ondrel");
}

Status Config::Save() const {
  if (auto ok = platform::MkdirAll(home, 0700); !ok) return ok;
  if (auto ok = platform::Chmod(home, 0700); !ok) return ok;
  // Sealing changes this copy, so Secret itself stays usable after a save.
  json::Json doc(*this);
  // Stored protected where the system can (Windows: for this user only).
  if (!Secret.empty()) doc["secret"] = TRY(platform::SealSecret(Secret));
  return writeJSONFile(path::Join(home, "desktop.json"), doc, 0600);
}

Result<Config> LoadConfig(const std::string& home) {
  Config c;
  std::string file = path::Join(home, "desktop.json");
  // A missing file is no error: c keeps its defaults and gets an identity below.
  if (auto ok = readJSONFile(file, c); !ok && !Is(ok.error(), ErrNotFound)) {
    return Fail(std::move(ok).error());
  }
  // Must come before Save, which writes into home.
  c.home = home;
  if (auto plain = platform::UnsealSecret(c.Secret); plain) {
    c.Secret = std::move(*plain);
  } else {
    return Fail(Error::Wrap("read " + file, std::move(plain).error()));
  }
  if (!c.ComputerID.empty()) return c;
  std::array<unsigned char, 32> key{};
  if (auto ok = platform::RandomBytes(key); !ok) return Fail(std::move(ok).error());
  c.ComputerID = protocol::NewID();
  c.Secret = Base64URL(key);
  if (auto ok = c.Save(); !ok) return Fail(std::move(ok).error());
  return c;
}

}  // namespace cvn::folder
