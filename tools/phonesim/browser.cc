// SPDX-License-Identifier: LicenseRef-proprietary
#include "phonesim/browser.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "links/wifi/wifi.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "protocol/backup.h"

namespace cvn::phonesim {
namespace {

namespace fs = std::filesystem;
namespace wifi = links::wifi;

// Serves the Sync folder over HTTP to sessions that prove they know the code and the password. A
// client first asks for a session and gets its id and salt in plain JSON; it then signs in with a
// body sealed under the key derived from them, and later requests and successful answers are
// sealed under that key. The constructor registers the handlers, Start binds the port and runs the
// server on a thread, and Stop ends it. Handlers can run at the same time, so sessions, counts,
// remaining tries and the name to flip are shared under one mutex.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return out;
}

// A negative tries or size leaves its field out, while 0 is still sent, as when the last try is
// gone. Errors go out unsealed because many of them arise before a key exists.
void fail(httplib::Response& res, int status, const std::string& error, int64_t tries = -1,
          int64_t size = -1) {
  json::Json j = {{"error", error}};
  if (tries >= 0) j["triesLeft"] = tries;
  if (size >= 0) j["size"] = size;
  res.status = status;
  res.set_content(json::Line(j), "application/json");
}

// A relative path inside the Sync area; false for anything that leaves it.
bool inside(const std::string& rel) {
  // Joining a path that starts with a slash would discard the Sync folder in front of it.
  if (rel.starts_with("/")) return false;
  for (const auto& part : fs::path(rel)) {
    // Whole parts are compared: "notes..txt" passes, while "a/../b" is refused even though it
    // would end inside.
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

// The initialisers read o_ and not o, which has been moved from by then; this relies on o_ being
// declared before line_ and idleMs_.
Browser::Browser(std::string folder, BrowserOptions o)
    : folder_(std::move(folder)),
      o_(std::move(o)),
      server_(std::make_unique<httplib::Server>()),
      line_(std::make_unique<cable::Cable>(o_.Cable)),
      idleMs_(o_.IdleMs) {
  routes();
  if (!line_->On()) return;
  // Each answer waits, before its first byte goes out, for the round trip
  // and for the request's and its own bytes to cross the cable.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    constexpr int64_t kHeads = 400;  // a request's and an answer's lines and headers
    // A body set as a string counts through body.size(), one sent by a provider through
    // content_length_. A 1,000,000-byte write answered with 60 bytes passes 400 + 1,000,000 + 60 =
    // 1,000,460 bytes.
    line_->Answer();
    line_->Pass(kHeads + static_cast<int64_t>(req.get_header_value<uint64_t>("Content-Length") +
                                              res.body.size() + res.content_length_));
  });
}

// A std::thread destroyed while joinable terminates the program, so the server is stopped and
// joined first.
Browser::~Browser() {
  Stop();
}

Status Browser::Start(const std::string& host, int port) {
  server_->set_keep_alive_max_count(100000);
  // An answer goes out as its head and then its body; without this the body
  // waits for the client's delayed acknowledgement of the head (40 ms a request).
  server_->set_tcp_nodelay(true);
  // Binding happens on the caller's thread, so a port in use is reported as a failure here and
  // Port() is right once Start returns.
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return Fail("browser mode: cannot listen on " + host);
  } else {
    if (!server_->bind_to_port(host, port)) {
      return Fail("browser mode: cannot listen on " + host + ":" + std::to_string(port));
    }
    port_ = port;
  }
  thread_ = platform::StartThread([this] { server_->listen_after_bind(); });
  // A stop before the loop runs would be lost; wait until it listens.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void Browser::Stop() {
  // Makes Stop harmless before Start and on a second call. The server has to be stopped before the
  // join, since the thread stays in its listen loop until then.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

int64_t Browser::Count(const std::string& op) {
  std::lock_guard lock(mu_);
  // The lookup inserts a zero for an operation not seen yet, so even this read changes the map and
  // needs the lock.
  return counts_[op];
}

void Browser::FlipReadsOf(const std::string& name) {
  std::lock_guard lock(mu_);
  flipName_ = name;
}

void Browser::routes() {
  server_->Post("/api/sessions", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      return fail(res, 403, "bad_origin");
    }
    // Twelve bytes make exactly 16 Base64 characters, without "=" padding. A "/" must go because
    // the route below ends the session id at the first slash.
    std::string sid = protocol::Base64(randomBytes(12));
    for (char& ch : sid)
      if (ch == '/' || ch == '+') ch = 'x';
    std::string salt = randomBytes(faults_.ShortSalt ? 16 : 32);
    {
      std::lock_guard lock(mu_);
      sessions_[sid] = session{.salt = salt, .key = "", .ended = false, .usedMs = nowMs()};
    }
    // Salt and iteration count let the client derive the same key for its sign-in. The session's
    // own key stays empty until then.
    json::Json j = {{"sessionId", sid},
                    {"salt", protocol::Base64(salt)},
                    {"kdf", {{"name", "pbkdf2-sha256"}, {"iterations", wifi::kIterations}}}};
    res.set_content(json::Line(j), "application/json");
  });

  // The first group stops at a slash and the second does not: /api/sessions/abc/sync/read gives
  // "abc" and "sync/read".
  server_->Post(R"(/api/sessions/([^/]+)/(.+))", [this](const httplib::Request& req,
                                                        httplib::Response& res,
                                                        const httplib::ContentReader& reader) {
    // The body's room is made once from its length. Grown as it arrives, a
    // 4 MiB piece would end in a fresh 8 MiB mapping on every request, whose
    // pages fault in one by one.
    std::string body;
    body.reserve(
        std::min<uint64_t>(req.get_header_value<uint64_t>("Content-Length"), wifi::kMaxAnswer));
    // The body is taken off the connection before any check, so a refusal leaves no rest of it to
    // be read as the next request.
    reader([&body](const char* data, size_t n) {
      body.append(data, n);
      return true;
    });
    if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      return fail(res, 403, "bad_origin");
    }
    // Struck before the count and the session lookup, so such a request neither shows in Count nor
    // renews the idle time.
    if (faults_.Fail500 > 0) {
      faults_.Fail500--;
      return fail(res, 500, "fault");
    }
    std::string sid = req.matches[1];
    std::string op = req.matches[2];
    std::string key;
    std::string salt;
    {
      std::lock_guard lock(mu_);
      counts_[op]++;
      auto it = sessions_.find(sid);
      // With the default of 900,000 ms a session still lives at exactly that age and is refused 1
      // ms later. A refusal leaves usedMs alone, so raising the limit with SetIdleMs can bring an
      // idle session back.
      if (it == sessions_.end() || it->second.ended || nowMs() - it->second.usedMs > idleMs_) {
        return fail(res, 410, "session_ended");
      }
      it->second.usedMs = nowMs();
      // Copied out so that key derivation, sealing and file work run without the lock.
      key = it->second.key;
      salt = it->second.salt;
    }
    // The idle time runs from the end of an exchange, so a slow sign-in or
    // a long read never counts against the session.
    struct idleFromNow {
      // A destructor does this so that each return below renews the time, errors included.
      Browser* b;
      const std::string& sid;
      ~idleFromNow() {
        std::lock_guard lock(b->mu_);
        if (auto it = b->sessions_.find(sid); it != b->sessions_.end()) it->second.usedMs = nowMs();
      }
    } restart{this, sid};
    std::string ad = wifi::AssociatedData(req.target, sid);
    // The key is a parameter because a sign-in tries one that is not stored yet. Writes carry the
    // sealed bytes as they are; the other operations wrap them as Base64 in a JSON "sealed" field.
    auto opened = [&](const std::string& k) -> Result<std::string> {
      if (op == "sync/write") return wifi::Open(k, body, ad);
      auto j = json::Parse(body);
      if (!j || !j->is_object() || !j->contains("sealed") || !(*j)["sealed"].is_string()) {
        return Fail("no envelope");
      }
      auto raw = protocol::FromBase64((*j)["sealed"].get<std::string>());
      if (!raw) return Fail(raw.error());
      return wifi::Open(k, *raw, ad);
    };
    auto answer = [&](const std::string& plain, bool octets = false, bool flip = false) {
      auto sealed = wifi::Seal(key, plain, ad);
      if (!sealed) return fail(res, 500, sealed.error().Text());
      // Changed after sealing, so the damage is in the bytes the client has to open.
      if (flip) (*sealed)[sealed->size() / 2] ^= 0x01;
      if (octets) {
        // Sent from where it was sealed: set_content would copy the chunk once more.
        auto held = std::make_shared<std::string>(std::move(*sealed));
        return res.set_content_provider(
            held->size(), "application/octet-stream",
            [held](size_t offset, size_t length, httplib::DataSink& sink) {
              return sink.write(held->data() + offset, length);
            });
      }
      json::Json env = {{"sealed", protocol::Base64(*sealed)}};
      res.set_content(json::Line(env), "application/json");
    };

    if (op == "signin") {
      bool recovery = req.get_param_value("kind") == "recovery";
      // The kind must match the vault: with a Recovery set only kind=recovery is taken, without
      // one only the passcode.
      if (recovery != !o_.Recovery.empty()) return fail(res, 400, "bad_request");
      {
        std::lock_guard lock(mu_);
        // The tries belong to the Browser and not to a session, so opening a new session wins none
        // back. From 5, the fifth wrong sign-in answers triesLeft 0 and the next one gets 429,
        // even with the right password.
        if (triesLeft_ <= 0) return fail(res, 429, "too_many_tries");
      }
      auto k = wifi::Key(o_.Code, recovery ? o_.Recovery : o_.Passcode, salt);
      // The proof is that the body opens under the derived key; what it says is not looked at.
      if (!k || !opened(*k)) {
        std::lock_guard lock(mu_);
        triesLeft_--;
        return fail(res, 401, "wrong_credentials", triesLeft_);
      }
      {
        std::lock_guard lock(mu_);
        triesLeft_ = 5;
        sessions_[sid].key = *k;
      }
      // answer() seals with this local copy, so it must be set before the call below.
      key = *k;
      return answer(json::Line(json::Json{{"iphoneName", o_.PhoneName}}));
    }
    if (key.empty()) return fail(res, 403, "not_signed_in");
    // Opened for every operation that gets here, even ping, as proof of the key; only sync/write
    // uses the content.
    auto plain = opened(key);
    if (!plain) return fail(res, 403, "does_not_open");

    auto local = [&](const std::string& param, fs::path& out) {
      std::string rel = req.get_param_value(param.c_str());
      if (!inside(rel)) return false;
      out = fs::path(folder_) / "Sync";
      // An empty path means the Sync folder itself; appending it would only add a trailing slash.
      if (!rel.empty()) out /= rel;
      return true;
    };
    std::error_code ec;
    if (op == "ping") return answer("{}");
    if (op == "disconnect") {
      // Answered before the session is marked ended; later requests with this id get 410.
      answer("{}");
      std::lock_guard lock(mu_);
      sessions_[sid].ended = true;
      return;
    }
    if (op == "sync/space") return answer(json::Line(json::Json{{"freeBytes", o_.FreeBytes}}));
    fs::path p;
    if (op == "sync/list") {
      if (!local("path", p)) return fail(res, 400, "bad_path");
      if (!fs::is_directory(p, ec)) return fail(res, 404, "not_found");
      json::Json entries = json::Json::array();
      std::vector<fs::directory_entry> items;
      for (const auto& e : fs::directory_iterator(p, ec))
        items.push_back(e);
      // Directory iteration has no defined order; sorting makes equal folders list equally.
      std::sort(items.begin(), items.end());
      for (const auto& e : items) {
        bool dir = e.is_directory(ec);
        int64_t size = dir ? 0 : static_cast<int64_t>(e.file_size(ec));
        entries.push_back({{"Name", e.path().filename().string()}, {"Dir", dir}, {"Size", size}});
      }
      return answer(json::Line(json::Json{{"Entries", entries}}));
    }
    if (op == "sync/read") {
      if (!local("path", p)) return fail(res, 400, "bad_path");
      std::ifstream in(p, std::ios::binary);
      if (!in || fs::is_directory(p, ec)) return fail(res, 404, "not_found");
      // The leading "0" turns a missing parameter into 0 and leaves others alone, since stoll
      // reads decimal: "04096" is 4096.
      int64_t offset = std::stoll("0" + req.get_param_value("offset"));
      int64_t length = std::stoll("0" + req.get_param_value("length"));
      std::string data;
      in.seekg(offset);
      // The bytes read, without zeroing the buffer first.
      const auto want = static_cast<size_t>(std::min<int64_t>(length, wifi::kChunk));
      data.resize_and_overwrite(want, [&in, want](char* p, size_t) {
        in.read(p, static_cast<std::streamsize>(want));
        // Cuts the string to what was read: with 100 bytes left and 4096 wanted the answer has
        // 100, and at the end of the file none.
        return static_cast<size_t>(in.gcount());
      });
      bool flip = false;
      {
        std::lock_guard lock(mu_);
        flip = !flipName_.empty() && p.filename() == flipName_;
      }
      return answer(data, true, flip);
    }
    if (op == "sync/write") {
      if (!local("path", p)) return fail(res, 400, "bad_path");
      int64_t offset = std::stoll("0" + req.get_param_value("offset"));
      fs::create_directories(p.parent_path(), ec);
      int64_t size = fs::exists(p, ec) ? static_cast<int64_t>(fs::file_size(p, ec)) : 0;
      // A write may only start over or append. On a file of 4096 bytes, offset 4096 appends and
      // 8192 gets 409 with size 4096, which tells the client where to go on, also after a lost
      // answer.
      if (offset != 0 && offset != size) return fail(res, 409, "wrong_offset", -1, size);
      // Offset 0 starts the file afresh.
      auto out = offset == 0 ? platform::CreateFile(p.string()) : platform::OpenAtEnd(p.string());
      // Close is checked too, because buffered data may fail to reach the disk only then.
      if (!out || !(*out)->Write(*plain) || !(*out)->Close()) return fail(res, 507, "write_failed");
      size = static_cast<int64_t>(fs::file_size(p, ec));
      // Taken before the decrement, so the last kept answer is not dropped as well. With Keep 2
      // and Drop 1, two writes are answered, the third is stored but its answer lost, and the
      // fourth is answered again.
      const bool keep = faults_.KeepWriteAnswers > 0;
      if (faults_.DropWriteAnswers > 0 && keep) faults_.KeepWriteAnswers--;
      if (faults_.DropWriteAnswers > 0 && !keep) {
        faults_.DropWriteAnswers--;
        // The connection closes before any byte of the answer.
        return res.set_content_provider(100, "application/json",
                                        [](size_t, size_t, httplib::DataSink&) { return false; });
      }
      return answer(json::Line(json::Json{{"Size", size}}));
    }
    if (op == "sync/rename") {
      fs::path to;
      if (!local("from", p) || !local("to", to)) return fail(res, 400, "bad_path");
      if (!fs::exists(p, ec)) return fail(res, 404, "not_found");
      // An existing file at the target is replaced. Unlike a write, this makes no parent folders,
      // so a missing one ends in the 500 below.
      fs::rename(p, to, ec);
      if (ec) return fail(res, 500, ec.message());
      return answer("{}");
    }
    if (op == "sync/delete") {
      if (!local("path", p)) return fail(res, 400, "bad_path");
      fs::remove_all(p, ec);  // a missing path is success
      if (ec) return fail(res, 500, ec.message());
      return answer("{}");
    }
    fail(res, 404, "unknown_operation");
  });
}

}  // namespace cvn::phonesim
