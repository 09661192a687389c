// SPDX-License-Identifier: LicenseRef-proprietary
// Timings of the window's back end for bench/window.
//   window_bench view <events> <calls>
//     View() with a progress log of <events> events, first while a Sync
//     appends to it, then with nothing changed; checks that the View's run is
//     the run folded from the whole log. Prints "first <ms>", "appending
//     <median ms>", "unchanged <median ms>".
//   window_bench serve <first address> <server pid> <idle seconds> <calls>
//     Signs in to a running "ondrel --serve", polls View once a second for
//     the idle seconds and prints the server's CPU over them ("idle_cpu
//     <percent of one core>"), then "rpc <median ms>" of <calls> POST
//     /rpc/View round trips.
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "folder/folder.h"
#include "platform/platform.h"
#include "window/app.h"
#include "window/run.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One event of a Sync sending files, as the engine logs it.
std::string event(int64_t i) {
  const std::string path = "Trip/" + std::to_string(i / 3) + ".jpg";
  cvn::json::Json e;
  switch (i % 3) {
    case 0:
      e = {{"event", "sending"}, {"path", path}, {"bytes", 4000000}, {"t", 1700000000000 + i}};
      break;
    case 1:
      e = {{"event", "written"}, {"bytes", 4000000}, {"t", 1700000000000 + i}};
      break;
    default:
      e = {{"event", "sent"}, {"path", path}, {"bytes", 4000000}, {"t", 1700000000000 + i}};
  }
  return cvn::json::Line(e) + "\n";
}

int view(int64_t events, int calls) {
  char tmpl[] = "/tmp/window-bench-XXXXXX";
  const char* base = ::getenv("BENCH_DIR");
  std::string dir = base != nullptr ? std::string(base) + "/window-bench-XXXXXX" : tmpl;
  if (::mkdtemp(dir.data()) == nullptr) return std::perror("mkdtemp"), 1;
  const std::string home = dir + "/home", root = dir + "/computer";
  (void)cvn::platform::MkdirAll(root + "/Trip");
  auto app = cvn::window::New();
  app->Home = home;
  app->Devices = [] { return cvn::window::Devices{}; };
  if (auto ok = app->SetFolder(root); !ok) {
    std::fprintf(stderr, "folder set: %s\n", ok.error().Text().c_str());
    return 1;
  }
  auto f = cvn::folder::OpenFolder(root).value();
  const std::string logPath = root + "/.cvn/progress.jsonl";
  {
    std::ofstream log(logPath, std::ios::trunc);
    log << cvn::json::Line(cvn::json::Json{{"event", "connected"}, {"t", 1700000000000}}) << "\n";
    for (int64_t i = 0; i < events; i++)
      log << event(i);
  }
  // The Sync holds the folder while it runs.
  auto held = f.Lock();
  if (!held) return std::fprintf(stderr, "lock: %s\n", held.error().Text().c_str()), 1;

  auto t0 = Clock::now();
  (void)app->View();
  std::printf("first %.2f\n", ms(Clock::now() - t0));

  std::atomic<bool> stop{false};
  std::thread sync([&] {
    std::ofstream log(logPath, std::ios::app);
    for (int64_t i = events; !stop; i++) {
      log << event(i) << std::flush;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<double> appending, unchanged;
  for (int i = 0; i < calls; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t = Clock::now();
    (void)app->View();
    appending.push_back(ms(Clock::now() - t));
  }
  stop = true;
  sync.join();
  for (int i = 0; i < calls; i++) {
    auto t = Clock::now();
    auto v = app->View();
    unchanged.push_back(ms(Clock::now() - t));
    if (i == 0) {
      auto whole = cvn::window::detail::readRun(root);
      if (!v.Run || !whole || cvn::json::Json(*v.Run) != cvn::json::Json(*whole)) {
        std::fprintf(stderr, "the View's run differs from the whole log folded\n");
        return 1;
      }
    }
  }
  std::printf("appending %.3f\nunchanged %.3f\n", median(appending), median(unchanged));
  (void)cvn::platform::RemoveAll(dir);
  return 0;
}

// utime + stime of a process, in clock ticks.
long long cpuTicks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

int serve(const std::string& first, int pid, int idleSeconds, int calls) {
  const size_t slash = first.find('/', 7);
  const std::string origin = first.substr(0, slash);
  httplib::Client c(origin);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);  // as browsers do
  auto login = c.Get(first.substr(slash));
  if (!login || login->status != 303) return std::fprintf(stderr, "sign-in failed\n"), 1;
  std::string cookie = login->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  httplib::Headers headers = {{"Cookie", cookie}, {"Origin", origin}};
  auto call = [&] {
    auto res = c.Post("/rpc/View", headers, "[]", "application/json");
    return res && res->status == 200;
  };
  if (!call()) return std::fprintf(stderr, "View failed\n"), 1;

  const long long before = cpuTicks(pid);
  const auto start = Clock::now();
  for (int i = 0; i < idleSeconds; i++) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    if (!call()) return std::fprintf(stderr, "View failed\n"), 1;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(cpuTicks(pid) - before) / ::sysconf(_SC_CLK_TCK);
  std::printf("idle_cpu %.3f\n", 100 * cpu / secs);

  std::vector<double> times;
  for (int i = 0; i < calls; i++) {
    auto t = Clock::now();
    if (!call()) return std::fprintf(stderr, "View failed\n"), 1;
    times.push_back(ms(Clock::now() - t));
  }
  std::printf("rpc %.3f\n", median(times));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "view") return view(std::stoll(a[1]), std::stoi(a[2]));
  if (a.size() == 5 && a[0] == "serve") {
    return serve(a[1], std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]));
  }
  std::fputs(
      "usage: window_bench view <events> <calls>\n"
      "       window_bench serve <first address> <server pid> <idle seconds> <calls>\n",
      stderr);
  return 2;
}
