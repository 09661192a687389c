// SPDX-License-Identifier: LicenseRef-proprietary
#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "base/try.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "window/local.h"
#include "window/view.h"

namespace cvn::ondrel {

namespace {

constexpr const char* kCookie = "ondrel";
// Only this origin may load anything into the page; no plug-ins, no framing.
constexpr const char* kPagePolicy =
    "default-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'self'";
// A file of the Computer folder opened on its own is shown, never run.
constexpr const char* kLocalPolicy =
    "default-src 'none'; media-src 'self'; img-src 'self'; sandbox";

Result<std::string> secret() {
  std::array<unsigned char, 32> bytes{};
  TRY(platform::RandomBytes(bytes));
  return Hex(bytes);
}

// Compares without stopping at the first difference.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The value of the cookie name in a Cookie header; empty when absent.
std::string cookieValue(const std::string& header, std::string_view name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + at, end - at);
    while (!part.empty() && part.front() == ' ')
      part.remove_prefix(1);
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return "";
}

// The library's pool of answering threads, each of which gets its spare stack
// for the crash handler with its first request.
class spareStackPool : public httplib::TaskQueue {
 public:
  explicit spareStackPool(size_t n) : pool_(n) {}
  void enqueue(std::function<void()> fn) override {
    pool_.enqueue([fn = std::move(fn)] {
      platform::GiveThreadSpareStack();
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

void fail(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(json::Line(json::Json{{"error", text}}), "application/json");
}

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The HTTP form of a time (RFC 9110's IMF-fixdate), in UTC.
std::string httpDate(int64_t secs) {
  using namespace std::chrono;
  sys_seconds t{seconds(secs)};
  sys_days day = floor<days>(t);
  year_month_day ymd(day);
  hh_mm_ss hms(t - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday(day).c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// A time in the form httpDate writes; nothing for any other text.
std::optional<int64_t> parseHttpDate(const std::string& text) {
  using namespace std::chrono;
  char dayName[4] = {}, monthName[4] = {};
  unsigned d = 0, hh = 0, mm = 0, ss = 0;
  int y = 0, used = 0;
  if (std::sscanf(text.c_str(), "%3[A-Za-z], %2u %3[A-Za-z] %4d %2u:%2u:%2u GMT%n", dayName, &d,
                  monthName, &y, &hh, &mm, &ss, &used) != 7 ||
      static_cast<size_t>(used) != text.size()) {
    return std::nullopt;
  }
  auto month = std::find_if(kMonths.begin(), kMonths.end(),
                            [&](const char* m) { return std::string_view(m) == monthName; });
  if (month == kMonths.end() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  year_month_day ymd{
      year(y), std::chrono::month(static_cast<unsigned>(month - kMonths.begin()) + 1), day(d)};
  if (!ymd.ok()) return std::nullopt;
  auto t = sys_days(ymd) + hours(hh) + minutes(mm) + seconds(ss);
  return static_cast<int64_t>(t.time_since_epoch().count());
}

// The byte ranges of a Range header within a file of size bytes, each as
// first and last byte; nothing when none of them can be served.
std::optional<httplib::Ranges> rangesOf(const std::string& header, int64_t size) {
  std::string_view h = header;
  if (!h.starts_with("bytes=")) return std::nullopt;
  h.remove_prefix(6);
  httplib::Ranges out;
  while (!h.empty()) {
    size_t comma = h.find(',');
    std::string_view one = h.substr(0, comma);
    h = comma == std::string_view::npos ? std::string_view() : h.substr(comma + 1);
    while (!one.empty() && one.front() == ' ')
      one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ')
      one.remove_suffix(1);
    size_t dash = one.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto first = window::ByteCount(one.substr(0, dash));
    auto last = window::ByteCount(one.substr(dash + 1));
    if (!first && !last) return std::nullopt;
    if (!first) {  // the last n bytes
      if (*last == 0) continue;
      first = std::max<int64_t>(0, size - *last);
      last = size - 1;
    } else if (!last || *last >= size) {
      last = size - 1;
    }
    if (*first > *last || *first >= size) continue;
    out.emplace_back(*first, *last);
  }
  if (out.empty() || out.size() > 16) return std::nullopt;
  return out;
}

}  // namespace

struct Server::state {
  std::shared_ptr<window::Shell> shell;
  std::function<std::string()> folder;
  httplib::Server http;
  std::thread task;
  std::string host, origin, token, session;
  std::mutex mu;
  bool exchanged = false;
  window::ViewVersions views;

  // Host, cookie and Origin; the token's exchange. True when the request
  // has been answered here.
  bool guard(const httplib::Request& req, httplib::Response& res);
  void local(const httplib::Request& req, httplib::Response& res);
  void rpc(const httplib::Request& req, httplib::Response& res);
  void view(const window::Operation& op, const json::Json& args, httplib::Response& res);
};

bool Server::state::guard(const httplib::Request& req, httplib::Response& res) {
  // A page of another site that reaches us through a name of its own
  // (DNS rebinding) sends that name.
  if (req.get_header_value("Host") != host) {
    fail(res, 403, "wrong host");
    return true;
  }
  if (req.path == "/" && req.has_param("token") && (req.method == "GET" || req.method == "HEAD")) {
    std::string given = req.get_param_value("token");
    std::lock_guard lock(mu);
    if (exchanged || !same(given, token)) {
      fail(res, 403, "this address was used already: start the program again for a new one");
      return true;
    }
    exchanged = true;
    res.status = 303;
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Location", "/");
    res.set_header("Cache-Control", "no-store");
    return true;
  }
  if (!same(cookieValue(req.get_header_value("Cookie"), kCookie), session)) {
    fail(res, 403, "not signed in: open the address the program printed");
    return true;
  }
  if (req.method != "GET" && req.method != "HEAD" && req.get_header_value("Origin") != origin) {
    fail(res, 403, "wrong origin");
    return true;
  }
  return false;
}

void Server::state::local(const httplib::Request& req, httplib::Response& res) {
  res.headers.erase("Content-Security-Policy");  // in place of the page's own
  res.set_header("Content-Security-Policy", kLocalPolicy);
  auto notFound = [&] { fail(res, 404, "not found"); };
  std::string root = folder ? folder() : "";
  auto rel = window::LocalRel(req.path.substr(std::string_view("/local/").size()));
  if (root.empty() || !rel) return notFound();
  auto opened = window::OpenLocal(root, *rel);
  if (!opened) return notFound();
  std::shared_ptr<platform::File> file = std::move(opened->File);
  int64_t size = opened->Info.Size;
  int64_t mtime = opened->Info.MtimeNs / 1'000'000'000;
  res.set_header("Last-Modified", httpDate(mtime));
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Cache-Control", "no-cache");
  if (req.has_header("If-Modified-Since")) {
    auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    if (since && mtime <= *since) {
      res.status = 304;
      return;
    }
  }
  // The parsed ranges live in the request; set them to what is served.
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  ranges.clear();
  if (req.has_header("Range")) {
    auto wanted = rangesOf(window::CapRange(req.get_header_value("Range")), size);
    if (!wanted) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    ranges = *wanted;
    res.status = 206;
  }
  if (size == 0) {
    res.set_content("", opened->Type);
    return;
  }
  res.set_content_provider(static_cast<size_t>(size), opened->Type,
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::string buf(std::min<size_t>(length, 1 << 20), '\0');
                             auto n = file->ReadAt(buf, static_cast<int64_t>(offset));
                             if (!n || *n == 0) return false;
                             return sink.write(buf.data(), *n);
                           });
}

namespace {

// A failed operation's status: the caller's wrong arguments, a dialog asked
// of a program without a window (the page chooses with its own browser
// there), or the operation's own failure.
int status(const Error& err) {
  if (Is(err, window::ErrBadArguments)) return 400;
  if (Is(err, window::ErrNoWindow)) return 409;
  return 500;
}

}  // namespace

void Server::state::rpc(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  std::string name = req.matches[1];
  const window::Operation* op = shell->Find(name);
  if (op == nullptr) return fail(res, 404, "no operation " + name);
  auto args = json::Parse(req.body.empty() ? "[]" : req.body);
  if (!args || !args->is_array()) return fail(res, 400, "the arguments must be a JSON array");
  if (name == "View") return view(*op, *args, res);
  auto result = (*op)(*args);
  if (!result) return fail(res, status(result.error()), result.error().Text());
  res.set_content(json::Line(*result), "application/json");
}

// View() is the whole View with its version; View(version), asked with the
// version the page holds, is what changed since (ViewVersions).
void Server::state::view(const window::Operation& op, const json::Json& args,
                         httplib::Response& res) {
  if (args.size() > 1) return fail(res, 400, "want 0 or 1 arguments");
  if (args.size() == 1 && !args[0].is_number_integer()) {
    return fail(res, 400, "argument 1 is not a whole number");
  }
  auto result = op(json::Json::array());
  if (!result) return fail(res, status(result.error()), result.error().Text());
  std::optional<int64_t> since;
  if (args.size() == 1) since = args[0].get<int64_t>();
  res.set_content(json::Line(views.Answer(std::move(*result), since)), "application/json");
}

Result<std::unique_ptr<Server>> Server::Start(std::shared_ptr<window::Shell> shell,
                                              std::function<std::string()> folder) {
  auto s = std::make_unique<state>();
  s->shell = std::move(shell);
  s->folder = std::move(folder);
  s->token = TRY(secret());
  s->session = TRY(secret());
  auto& http = s->http;
  // Each answer goes out at once, not after the page's acknowledgement of
  // the previous piece (Nagle's delay on loopback is 40 ms a step).
  http.set_tcp_nodelay(true);
  http.new_task_queue = [] { return new spareStackPool(CPPHTTPLIB_THREAD_POOL_COUNT); };
  // One request per connection: the library watches an idle kept-alive
  // connection every 10 ms, which would cost more while the page polls once
  // a second than a fresh loopback connection for each call.
  http.set_keep_alive_max_count(1);
  http.set_default_headers({{"Content-Security-Policy", kPagePolicy},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Referrer-Policy", "no-referrer"},
                            {"X-Frame-Options", "DENY"}});
  state* st = s.get();
  http.set_pre_routing_handler([st](const httplib::Request& req, httplib::Response& res) {
    return st->guard(req, res) ? httplib::Server::HandlerResponse::Handled
                               : httplib::Server::HandlerResponse::Unhandled;
  });
  http.Get("/local/.*",
           [st](const httplib::Request& req, httplib::Response& res) { st->local(req, res); });
  auto refuse = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    fail(res, 405, "method not allowed");
  };
  http.Post("/local/.*", refuse);
  http.Put("/local/.*", refuse);
  http.Patch("/local/.*", refuse);
  http.Delete("/local/.*", refuse);
  http.Options("/local/.*", refuse);
  http.Post("/rpc/([A-Za-z]+)",
            [st](const httplib::Request& req, httplib::Response& res) { st->rpc(req, res); });
  for (const Asset& a : Assets()) {
    auto serve = [&a](const httplib::Request&, httplib::Response& res) {
      res.set_content(a.Data.data(), a.Data.size(), a.Type);
      res.set_header("Cache-Control", "no-cache");
    };
    http.Get(a.Path, serve);
    if (std::string_view(a.Path) == "/index.html") http.Get("/", serve);
  }
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) fail(res, res.status, res.status == 404 ? "not found" : "refused");
  });
  int port = http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return Fail("listen 127.0.0.1: no free port");
  s->host = "127.0.0.1:" + std::to_string(port);
  s->origin = "http://" + s->host;
  s->task = platform::StartThread([st] { st->http.listen_after_bind(); });
  // Stop before the task runs would be lost: wait until it serves.
  while (!http.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(s)));
}

Server::Server(std::unique_ptr<state> s) : s_(std::move(s)) {}

Server::~Server() {
  Stop();
}

const std::string& Server::Origin() const {
  return s_->origin;
}

std::string Server::FirstAddress() const {
  std::lock_guard lock(s_->mu);
  return s_->origin + "/?token=" + s_->token;
}

Result<std::string> Server::FreshAddress() {
  std::string token = TRY(secret());
  std::lock_guard lock(s_->mu);
  s_->token = std::move(token);
  s_->exchanged = false;
  return s_->origin + "/?token=" + s_->token;
}

void Server::Stop() {
  s_->http.stop();
  if (s_->task.joinable()) s_->task.join();
}

}  // namespace cvn::ondrel
