// SPDX-License-Identifier: LicenseRef-proprietary
// The Browser-mode wire: one reused libcurl handle per Transport, sealed
// requests and answers, retries, and the phone's error answers.
#include <curl/curl.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/quote.h"
#include "base/try.h"
#include "links/wifi/wifi.h"
#include "protocol/backup.h"

namespace cvn::links::wifi {
namespace {

// Carries sealed operations to the phone over HTTP and turns its answers into plaintext or errors.
// SignIn posts once unsealed to get a session, derives the key from the salt it receives, and then
// proves the key with a sealed call. CallRaw seals a request, lets post send it, and opens the
// answer under the same associated data. Threads share the pool of curl handles under mu_, while
// ended_ and used_ are atomics.
constexpr const char* kOkText = R"({"ok":true})";

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one attempt collects, filled by both callbacks. A retry starts with a new one, so a partial
// body does not run into the next.
struct Received {
  std::string body;
  std::string type;
  bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  // Tested before the append, so body does not grow past the limit; exactly kMaxAnswer bytes still
  // pass.
  if (static_cast<int64_t>(r->body.size() + size * n) > kMaxAnswer) {
    r->tooLarge = true;
    return 0;  // stops the transfer
  }
  r->body.append(data, size * n);
  return size * n;
}

// The value of a header line named name (lower case, with its colon), or nullopt.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return std::nullopt;
  for (size_t i = 0; i < name.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  std::string_view v = line.substr(name.size());
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
    v.remove_suffix(1);
  return v;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  std::string_view line(data, size * n);
  if (auto v = headerValue(line, "content-type:")) r->type = std::string(*v);
  if (auto v = headerValue(line, "content-length:")) {
    // The whole body in one allocation rather than one regrowth after another.
    int64_t length = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), length);
    // The length is only a hint for the reservation. One that is malformed, zero, negative or over
    // the limit is ignored, and onBody still counts what arrives.
    if (ec == std::errc() && end == v->data() + v->size() && length > 0 && length <= kMaxAnswer) {
      r->body.reserve(static_cast<size_t>(length));
    }
  }
  return size * n;
}

}  // namespace

struct Transport::Http {
  Http() : handle(curl_easy_init(), curl_easy_cleanup) {}
  std::unique_ptr<CURL, void (*)(CURL*)> handle;
};

namespace detail {

// Rejoins the elements it keeps: "./Sync//a/" becomes "Sync/a" and returns "a". "Synced" fails,
// since the prefix test includes the slash.
Result<std::string> area(const std::string& path) {
  // Lexical clean: empty and "." elements go.
  std::string clean;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    i = j + 1;
  }
  if (clean == "Sync") return std::string();
  if (clean.starts_with("Sync/")) return clean.substr(5);
  return Fail(Error::Wrap(path + ": only the Sync area is reachable over Wi-Fi", ErrNotFound));
}

std::string escape(std::string_view value) {
  std::string out;
  for (char ch : value) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and index outside the digits: 0xC3
    // gives "%C3".
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7f || ch == '%' || ch == '&' || ch == '#' || ch == '+' || ch == '=') {
      constexpr const char* kHex = "0123456789ABCDEF";
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

Result<std::string> cleanAddress(const std::string& address) {
  std::string a = address;
  auto blank = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  while (!a.empty() && blank(a.front()))
    a.erase(0, 1);
  while (!a.empty() && blank(a.back()))
    a.pop_back();
  if (a.starts_with("http://")) a.erase(0, 7);
  if (a.ends_with("/")) a.pop_back();
  // The last colon is the one before the port, so those inside a bracketed IPv6 host do not count.
  // Both sides must be non-empty, which also lets the host checks below use front and back.
  size_t colon = a.rfind(':');
  bool ok = colon != std::string::npos && colon > 0 && colon + 1 < a.size();
  if (ok) {
    for (size_t i = colon + 1; i < a.size(); i++)
      ok = ok && std::isdigit(static_cast<unsigned char>(a[i]));
    std::string host = a.substr(0, colon);
    // An IPv6 host comes in brackets; a bare one has colons of its own.
    ok = ok && host.find('/') == std::string::npos &&
         (host.front() == '[' ? host.back() == ']' : host.find(':') == std::string::npos);
  }
  if (!ok) {
    return Fail(Error::Wrap("address " + Quote(address), Error(ErrInvalid, "missing port")));
  }
  return a;
}

Error answerError(long status, std::string_view body, int64_t* offsetSize) {
  std::string text;
  int64_t tries = 0;
  int64_t size = 0;
  if (auto j = json::Parse(body); j && j->is_object()) {
    if (auto it = j->find("error"); it != j->end() && it->is_string()) text = *it;
    if (auto it = j->find("triesLeft"); it != j->end() && it->is_number_integer()) tries = *it;
    if (auto it = j->find("size"); it != j->end() && it->is_number_integer()) size = *it;
  }
  // The status 410 wins over any text, and the named errors below win over a plain 404. A body
  // that is not a JSON object leaves the text empty, so the status decides.
  if (status == 410) return Error(ErrSessionEnded);
  if (text == "wrong_credentials") {
    // TriesLeft reads the number back from this text, after the last ", ", so the two must change
    // together.
    return Error(ErrWrongCredentials, std::string(ErrWrongCredentials.Text) + ", " +
                                          std::to_string(tries) + " tries left");
  }
  if (text == "wrong_offset") {
    // The caller can tell a repeated write from a real mismatch by this size: a piece of 4194304
    // bytes resent at offset 0 was already applied if the phone holds 4194304.
    if (offsetSize != nullptr) *offsetSize = size;
    return Error("wrong_offset: the file holds " + std::to_string(size) + " bytes");
  }
  if (status == 404) return Error::Wrap("not_found", ErrNotFound);
  return Error("phone answered " + std::to_string(status) + " " + Quote(text));
}

Result<std::string> openAnswer(std::string_view key, std::string_view ad, std::string_view type,
                               std::string_view body) {
  // Outlives the block below because sealed becomes a view of it.
  std::string decoded;
  std::string_view sealed = body;
  if (type != "application/octet-stream") {
    auto j = json::Parse(body);
    if (!j) return Fail(j.error());
    auto it = j->is_object() ? j->find("sealed") : j->end();
    if (!j->is_object() || it == j->end() || !it->is_string()) return Fail("no sealed member");
    decoded = TRY(protocol::FromBase64(it->get<std::string>()));
    sealed = decoded;
  }
  return TRY_WRAP(wifi::Open(key, sealed, ad), "does not open");
}

std::optional<session> sessionAnswer(std::string_view body) {
  auto j = json::Parse(body);
  if (!j || !j->is_object()) return std::nullopt;
  session out;
  int64_t iterations = 0;
  if (auto it = j->find("sessionId"); it != j->end() && it->is_string()) out.id = *it;
  if (auto it = j->find("salt"); it != j->end() && it->is_string()) {
    out.salt = protocol::FromBase64(it->get<std::string>()).value_or("");
  }
  if (auto it = j->find("kdf"); it != j->end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      std::string lower = k;
      for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "iterations" && v.is_number_integer()) iterations = v;
    }
  }
  // Missing or malformed members left their empty or zero defaults and fail here. The iteration
  // count must match because Key uses kIterations, and another count would give another key.
  if (out.id.empty() || out.salt.size() != 32 || iterations != kIterations) return std::nullopt;
  return out;
}

std::string signInName(std::string_view plain) {
  auto who = json::Parse(plain);
  if (!who || !who->is_object()) return "";
  auto it = who->find("iphoneName");
  return it != who->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace detail

std::optional<int> TriesLeft(const Error& err) {
  // Goes down the causes, since callers wrap errors with context, and takes the first that is a
  // credentials error.
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() != &ErrWrongCredentials) continue;
    const std::string& t = e->Text();
    size_t comma = t.rfind(", ");
    if (comma == std::string::npos) return std::nullopt;
    try {
      // stoi stops at the first character that is no digit, so "3 tries left" gives 3.
      return std::stoi(t.substr(comma + 2));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Transport::Transport(std::string host) : host_(std::move(host)) {}
Transport::~Transport() = default;

void Transport::touch() {
  used_ = nowNs();
}

std::chrono::nanoseconds Transport::Idle() const {
  return std::chrono::nanoseconds(nowNs() - used_.load());
}

// CallRaw tests ended_ alone, so a call after 15 idle minutes still goes out. Before the first
// exchange used_ is 0, which reads as idle since the clock's epoch.
bool Transport::Ended() const {
  return ended_ || Idle() > std::chrono::minutes(15);
}

std::unique_ptr<Transport::Http> Transport::borrow() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return !idle_.empty() || open_ < kConnections; });
  if (idle_.empty()) {
    // Counted under the lock, before the handle exists, so two threads cannot both take the last
    // place. The count does not go down: handles return to idle_ instead.
    open_++;
    return std::make_unique<Http>();
  }
  auto c = std::move(idle_.back());
  idle_.pop_back();
  return c;
}

void Transport::giveBack(std::unique_ptr<Http> c) {
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(c));
  }
  freed_.notify_one();
}

Result<Transport::Answer> Transport::post(const std::string& path, std::string_view body,
                                          int64_t* offsetSize) {
  // Opening a session and signing in are sent once, as a repeat could open a second session or
  // spend another of the phone's tries.
  int attempts = path == "/api/sessions" || path.find("/signin?") != std::string::npos ? 1 : 4;
  std::string url = "http://" + host_ + path;
  std::string origin = "Origin: http://" + host_;
  std::optional<Error> last;
  for (int attempt = 0; attempt < attempts; attempt++) {
    // Waits 250, 500 and 750 ms before the second, third and fourth attempts.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250 * attempt));
    Received r;
    long status = 0;
    {
      // No destructor returns the handle: each way out of this block needs its own giveBack, or
      // the pool loses a place for good.
      auto http = borrow();
      CURL* c = http->handle.get();
      if (c == nullptr) {
        giveBack(std::move(http));
        return Fail("phone at " + host_ + ": curl: cannot start");
      }
      // Clears the last exchange's options but keeps the live connection for reuse.
      curl_easy_reset(c);
      curl_slist* headers = curl_slist_append(nullptr, origin.c_str());
      // Without this, curl waits for a "100 Continue" before large bodies.
      headers = curl_slist_append(headers, "Expect:");
      if (!body.empty())
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
      // curl does not copy the list, so it must live until the transfer is over.
      std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // curl keeps only the pointer, so body must outlive the transfer. With a null pointer it
      // would ask a read callback for the data, hence the "".
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
      // A 4 MiB answer in a few large reads rather than 256 of 16 KiB.
      curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
      // And a 4 MiB piece out in two sends rather than 64 of 64 KiB: each
      // send costs a round trip to the Windows emulator's server.
      curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
      curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
      curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
      CURLcode rc = curl_easy_perform(c);
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      giveBack(std::move(http));
      // Tested before rc, because stopping the transfer in onBody also makes curl report a write
      // error.
      if (r.tooLarge) {
        last = Error("the answer is over " + std::to_string(kMaxAnswer) + " bytes");
        continue;
      }
      if (rc != CURLE_OK) {
        last = Error(curl_easy_strerror(rc));
        continue;
      }
    }
    // Any answer from the phone counts as activity, error statuses included, and is not retried.
    touch();
    if (status == 200) return Answer{std::move(r.type), std::move(r.body)};
    Error err = detail::answerError(status, r.body, offsetSize);
    if (status == 410) ended_ = true;
    return Fail(std::move(err));
  }
  // Each pass that reaches the end of the loop has set last, so it holds an error here.
  return Wrapf("phone at " + host_, *last);
}

Result<std::string> Transport::CallRaw(const std::string& op, std::span<char> piece,
                                       int64_t* offsetSize) {
  if (ended_) return Fail(ErrSessionEnded);
  std::string path = "/api/sessions/" + sid_ + "/" + op;
  // The path includes the query, so a piece sealed for one offset does not open under another.
  std::string ad = AssociatedData(path, sid_);
  std::string envelope;
  std::string_view body;
  if (op.starts_with("sync/write?")) {
    // Overwrites the plaintext in the caller's buffer. Sealing happens once, before post, so its
    // retries send the same bytes.
    TRY(SealInPlace(key_, piece, ad));
    body = std::string_view(piece.data(), piece.size());
  } else {
    json::Json env = {{"sealed", protocol::Base64(TRY(Seal(key_, kOkText, ad)))}};
    envelope = json::Line(env);
    body = envelope;
  }
  Answer a = TRY(post(path, body, offsetSize));
  std::string name(std::string_view(op).substr(0, op.find('?')));
  return TRY_WRAP(detail::openAnswer(key_, ad, a.type, a.body), "answer to " + name);
}

Result<std::string> Transport::call(const std::string& op) {
  return CallRaw(op, {});
}

Result<std::shared_ptr<Transport>> SignIn(const std::string& address, const std::string& code,
                                          const std::string& secret, bool recovery) {
  std::string host = TRY(detail::cleanAddress(address));
  // Checked before anything is sent, so a mistyped length or letter costs none of the phone's
  // tries.
  bool digits = code.size() == 6;
  for (char ch : code)
    digits = digits && ch >= '0' && ch <= '9';
  if (!digits) return Fail("the code is 6 digits");
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<Transport> t(new Transport(host));
  auto notOurs = [&] { return Error("not an Ondrel Browser mode server at " + host); };
  auto session = t->post("/api/sessions", {}, nullptr);
  if (!session) return Fail(std::move(session).error());
  auto fresh = detail::sessionAnswer(session->body);
  if (!fresh) return Fail(notOurs());
  const std::string& sid = fresh->id;
  const std::string& salt = fresh->salt;
  // The key and the session identifier must both be set before the call below, which seals with
  // one and builds its path from the other.
  t->key_ = TRY(Key(code, secret, salt));
  t->sid_ = sid;
  auto answer = t->call(std::string("signin?kind=") + (recovery ? "recovery" : "passcode"));
  if (!answer) {
    // This answer has no sentinel of its own; answerError only quotes it in the message, so it is
    // found by its text.
    if (answer.error().Text().find("bad_request") != std::string::npos) {
      return Fail(ErrOtherSecret);
    }
    return Fail(std::move(answer).error());
  }
  t->name_ = detail::signInName(*answer);
  return t;
}

}  // namespace cvn::links::wifi
