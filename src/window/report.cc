// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/report.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "folder/config.h"
#include "platform/platform.h"
#include "window/app.h"

namespace cvn::window {
namespace detail {
namespace {

// Checks a problem report from the page, turns it into one line of JSON and POSTs it with libcurl,
// answering with a short word for the outcome. sendReport leads the way: it trims the reply, holds
// topic, message and reply to their limits, builds the body, judges the address and only then
// opens a connection. App::Report feeds it the address from ReportAddress, where the environment
// goes before the setting. The text helpers walk UTF-8 by code point, so limits count characters
// or UTF-16 units and not bytes.
constexpr std::array<std::string_view, 6> kTopics = {"collection", "transfer", "backup",
                                                     "passcode",   "media",    "other"};
constexpr size_t kMaxMessage = 1000;  // UTF-16 code units, as the page counts them
constexpr size_t kMaxReply = 120;

// White space as the page's pattern and trimming see it.
bool space(int r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      // Both ends are included: U+200A counts as white space, U+200B does not.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// One pass forward: from is fixed at the first character that is not white space, and to moves
// past each later one. Inner spaces stay: two spaces, "a b" and one more space give from 2, to 5
// and "a b".
std::string trim(std::string_view text) {
  size_t from = 0, to = 0;
  bool seen = false;
  for (size_t at = 0; at < text.size();) {
    auto [r, width] = DecodeRune(text.substr(at));
    if (!space(r)) {
      if (!seen) from = at;
      seen = true;
      to = at + width;
    }
    at += width;
  }
  return seen ? std::string(text.substr(from, to - from)) : std::string();
}

size_t utf16Units(std::string_view text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    auto [r, width] = DecodeRune(text.substr(at));
    // Code points from U+10000 up take a surrogate pair in UTF-16, so an emoji may count 2 while a
    // Thai letter counts 1, though it fills 3 bytes here.
    n += r >= 0x10000 ? 2 : 1;
    at += width;
  }
  return n;
}

// Code points of text, or -1 when one is white space, "@", "<" or ">".
int64_t plainRunes(std::string_view text) {
  int64_t n = 0;
  for (size_t at = 0; at < text.size();) {
    auto [r, width] = DecodeRune(text.substr(at));
    if (space(r) || r == '@' || r == '<' || r == '>') return -1;
    n++;
    at += width;
  }
  return n;
}

// ^[^\s@<>]{1,64}@[^\s@<>]{1,190}\.[^\s@<>]{2,24}$
bool replyAddress(std::string_view reply) {
  // The split is at the first "@"; a second one falls into the domain, where plainRunes answers
  // -1.
  size_t at = reply.find('@');
  if (at == std::string_view::npos) return false;
  int64_t local = plainRunes(reply.substr(0, at));
  if (local < 1 || local > 64) return false;
  std::string_view domain = reply.substr(at + 1);
  // Settles forbidden characters for the whole domain, so the counts in the loop below cannot be
  // -1.
  if (plainRunes(domain) < 0) return false;
  // Some dot must leave 1 to 190 characters before it and 2 to 24 after.
  for (size_t dot = domain.find('.'); dot != std::string_view::npos;
       dot = domain.find('.', dot + 1)) {
    // "mail.example.com" passes at its first dot, with 4 before and 11 after. A later dot matters
    // when more than 24 characters follow an earlier one.
    int64_t before = plainRunes(domain.substr(0, dot));
    int64_t after = plainRunes(domain.substr(dot + 1));
    if (before >= 1 && before <= 190 && after >= 2 && after <= 24) return true;
  }
  return false;
}

bool loopbackHost(const std::string& host) {
  // libcurl gives an IPv6 host with its brackets.
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

// Whether address may carry a report: https, or http to this computer.
bool reachable(const std::string& address) {
  // Parsed by the library that later connects, so both read the address alike. Without flags, an
  // address that lacks a scheme is refused.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  // Null from the start, because the second get is skipped when the first fails; curl_free accepts
  // null.
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string s = scheme;
    ok = s == "https" || (s == "http" && loopbackHost(host));
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

// Reporting the full size tells libcurl the data was taken; a smaller count would abort the
// transfer. Without a callback the answer's body would go to standard output.
size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

Result<std::string> reportBody(const std::string& topic, const std::string& message,
                               const std::string& reply) {
  for (const std::string* text : {&topic, &message, &reply}) {
    if (!ValidUTF8(*text)) return Fail("report: a text is not valid UTF-8");
  }
  json::Json body{{"topic", topic}, {"app", "desktop"}, {"message", message}};
  json::PutSome(body, "reply", reply);
  return json::Line(body);
}

std::string sendReport(const std::string& address, const std::string& topic,
                       const std::string& message, const std::string& givenReply) {
  const std::string reply = trim(givenReply);
  bool known = false;
  for (auto t : kTopics)
    known = known || topic == t;
  // The message is trimmed only to see whether anything is left; it is measured and sent as typed.
  // An empty reply is fine. The address pattern alone would allow 280 characters, so kMaxReply is
  // the tighter bound.
  if (!known || trim(message).empty() || utf16Units(message) > kMaxMessage ||
      utf16Units(reply) > kMaxReply || (!reply.empty() && !replyAddress(reply))) {
    return "invalid";
  }
  auto body = reportBody(topic, message, reply);
  if (!body) return "invalid";
  // Comes after the form's checks, so a bad form answers "invalid" even when no endpoint is set.
  if (address.empty() || !reachable(address)) return "failed";

  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return "failed";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  // A header name without a value removes the header, so libcurl does not wait for a "100
  // Continue" before sending the body.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
  curl_easy_setopt(c.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);  // the first answer is the answer
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
  // libcurl keeps the pointer and makes no copy: body must outlive the perform call, as must the
  // header list in hold.
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body->c_str());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, discard);
  CURLcode rc = curl_easy_perform(c.get());
  // The codes listed as "failed" concern the address or the local setup; the remaining errors
  // count as "offline".
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return "failed";
    default:
      return "offline";  // no answer: the network, a time-out
  }
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return "sent";
  if (status == 429) return "too_many";
  return "failed";
}

}  // namespace detail

std::string ReportAddress(const folder::Config& cfg) {
  // A variable set to an empty text counts as unset.
  if (auto env = platform::Getenv("CVN_REPORT_URL"); env && !env->empty()) return *env;
  return cfg.ReportURL;
}

std::string ReportAddress(const std::string& home) {
  auto cfg = folder::LoadConfig(home);
  // Settings that cannot be loaded are replaced by default ones, so the environment variable still
  // works.
  return cfg ? ReportAddress(*cfg) : ReportAddress(folder::Config{});
}

std::string App::Report(const std::string& topic, const std::string& message,
                        const std::string& reply) {
  return detail::sendReport(ReportAddress(Home), topic, message, reply);
}

}  // namespace cvn::window
