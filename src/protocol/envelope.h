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
#include "base/fields.h"
#include "base/io.h"
#include "base/json.h"
#include "protocol/null.h"
#include "protocol/transport.h"

namespace cvn::protocol {

inline constexpr const char* kFormat = "cvn-sync";
inline constexpr int64_t kVersion = 1;

// The records of this namespace list their fields (base/fields.h).
using json::from_json;
using json::to_json;

// Every message of the Sync area starts with these two keys.
struct Header {
  std::string Format = kFormat;
  int64_t Version = kVersion;

  // Absent keys read as empty so that they never pass the check.
  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("format", self.Format, json::kEmptyWhenAbsent);
    visit("version", self.Version, json::kEmptyWhenAbsent);
  }
};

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

namespace detail {
// One field's text in a proof line: numbers in decimal, true or false, an
// optional text empty when absent, a list of texts joined by "/".
inline std::string lineText(const std::string& text) {
  return text;
}
inline std::string lineText(const Null& text) {
  return text.Value;
}
inline std::string lineText(bool value) {
  return value ? "true" : "false";
}
inline std::string lineText(int64_t value) {
  return std::to_string(value);
}
inline std::string lineText(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); i++) {
    if (i > 0) out += '/';
    out += texts[i];
  }
  return out;
}
// The line of one listed item: its line fields joined by tabs.
template <json::Listed Item>
std::string itemLine(const Item& item) {
  std::string out;
  bool first = true;
  Item::Fields(item, [&](const char* /*key*/, const auto& field, auto flags) {
    if constexpr (flags.Has(json::kLine)) {
      if (!first) out += '\t';
      out += lineText(field);
      first = false;
    }
  });
  return out;
}
}  // namespace detail

// A message's proof lines: the kind tag, then its line fields in list order,
// where a list of items gives one line per item.
template <json::Listed M>
std::vector<std::string> ProofLines(const char* kind, const M& message) {
  std::vector<std::string> out{kind};
  M::Fields(message, [&](const char* /*key*/, const auto& field, auto flags) {
    using F = std::decay_t<decltype(field)>;
    if constexpr (!flags.Has(json::kLine)) {
      return;
    } else if constexpr (json::ListOfRecords<F>) {
      for (const auto& item : field)
        out.push_back(detail::itemLine(item));
    } else {
      out.push_back(detail::lineText(field));
    }
  });
  return out;
}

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
