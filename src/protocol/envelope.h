// SPDX-License-Identifier: LicenseRef-proprietary
// The envelope of every file exchanged with the phone: the header, the proof,
// safe writing (".part" then rename) and reading that tells a message not yet
// written from a failure.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "protocol/transport.h"

namespace cvn::protocol {

inline constexpr const char* kFormat = "cvn-sync";
inline constexpr int64_t kVersion = 1;

// Every message of the Sync area starts with these two keys.
struct Header {
  std::string Format = kFormat;
  int64_t Version = kVersion;
};
void WriteHeader(json::Json& j, const Header& h);
// Reads the header keys; absent keys read as empty so they never pass the check.
void ReadHeader(const json::Json& j, Header& h);

inline constexpr Sentinel ErrUnsupportedVersion{"unsupported_version"};

// A message that carries a header.
template <typename M>
concept Headed = requires(const M& m) {
  { m.header() } -> std::convertible_to<Header>;
};

// A message that carries a proof over its lines.
template <typename M>
concept Signed = requires(M& m, const M& cm) {
  { cm.lines() } -> std::convertible_to<std::vector<std::string>>;
  { m.proof() } -> std::same_as<std::string&>;
};

// The hex HMAC-SHA-256 of the lines joined by line feeds, keyed by the secret's text.
std::string Proof(const std::string& secret, const std::vector<std::string>& lines);
// Whether the proof is the right one, compared in constant time; an empty secret verifies nothing.
bool VerifyProof(const std::string& secret, const std::vector<std::string>& lines,
                 const std::string& proof);

template <Signed M>
void Sign(const std::string& secret, M& message) {
  message.proof() = Proof(secret, message.lines());
}
template <Signed M>
bool Verify(const std::string& secret, M& message) {
  return VerifyProof(secret, message.lines(), message.proof());
}

// Writes data to path + ".part" and renames it into place, so the other side
// sees the old file, no file or the whole new one.
Status WriteFile(Transport& t, const std::string& path, Reader& data);
// The value as two-space indented JSON with a final line feed, through WriteFile.
Status WriteJSON(Transport& t, const std::string& path, const json::Json& value);

namespace detail {
// Reads and checks one message. found is false, with no error, when the file
// is not there yet. Proofs are not checked here.
Result<std::string> readMessageText(Transport& t, const std::string& path, bool& found);
Status checkHeader(const std::string& path, const Header& h);
}  // namespace detail

// One message from its bytes, its header checked; path names it in errors.
// message is changed only on success.
template <Headed M>
Status DecodeJSON(const std::string& path, std::string_view text, M& message) {
  M fresh{};
  if (auto ok = json::Decode(text, fresh); !ok) {
    return Wrapf("read " + path, std::move(ok).error());
  }
  if (auto ok = detail::checkHeader(path, fresh.header()); !ok) return Fail(std::move(ok).error());
  message = std::move(fresh);
  return {};
}

template <Headed M>
Result<bool> ReadJSON(Transport& t, const std::string& path, M& message) {
  bool found = false;
  auto text = detail::readMessageText(t, path, found);
  if (!text) return Fail(std::move(text).error());
  if (!found) return false;
  if (auto ok = DecodeJSON(path, *text, message); !ok) return Fail(std::move(ok).error());
  return true;
}

// Whether the folder of path lists an entry of exactly that name.
bool Exists(Transport& t, const std::string& path);

// Runs a local file operation until it succeeds, up to 200 tries 1 ms apart;
// not-found ends at once since there is nothing to wait for.
Status Retry(const std::function<Status()>& operation);

}  // namespace cvn::protocol
