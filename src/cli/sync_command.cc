// SPDX-License-Identifier: LicenseRef-proprietary
// sync: one whole Sync from the console, its events printed as JSON lines.
#include <ostream>

#include "cli/run.h"
#include "links/adb/adb.h"
#include "links/open/registry.h"
#include "platform/platform.h"
#include "sync/sync.h"

namespace cvn::cli {
using namespace detail;
namespace {

// Android specs in fast mode: "android" and "android:<id>" become adb
// specs; no phone named is the only Android phone.
Result<std::string> fastSpec(const std::string& spec) {
  if (auto fast = links::FastSpec(spec.empty() ? "android" : spec)) return *fast;
  return Fail("--fast is for Android phones, not " + spec);
}

}  // namespace

int run::sync() {
  // Every event goes out as one line; the text form leaves the result to done().
  auto printEvent = [this](const sync::Event& e) {
    // Without --json the result event is dropped here, because done() prints the summary instead.
    // With --json it goes out here and done() stays silent, so the result shows once in both
    // forms.
    if (!o.json && e.Value("event", "") == "result") return;
    out() << json::Line(e) << '\n';
    out().flush();
  };
  // Ends a command that fails before the Sync starts in the same shape as a finished one: a result
  // event, then the exit code from done().
  auto early = [&](const std::string& state, const std::string& error) {
    sync::RunResult res;
    res.State = state;
    res.Error = error;
    sync::Event ev{{"event", "result"}};
    ev["result"] = res;
    printEvent(ev);
    return done(res);
  };

  auto loaded = folder();
  if (!loaded) return early("error", loaded.error().Text());
  auto& [config, f] = *loaded;

  std::string spec = o.phone;
  if (o.fast) {
    auto fast = fastSpec(spec);
    if (!fast) return early("error", fast.error().Text());
    spec = *fast;
    // ADB has to be started before the link is opened with an adb spec. Missing platform-tools get
    // a state of their own, as the user can cure that with the fast setup.
    if (auto started = env.ADB(env.Home, false); !started) {
      if (Is(started.error(), links::adb::ErrNoPlatformTools)) {
        return early("adb_missing", fastModeMessage(env.Home));
      }
      return early("error", started.error().Text());
    }
  }
  if (spec.empty()) return early("no_phone", "no phone: give --phone or CVN_PHONE");
  auto link = env.Open(spec);
  if (!link) return early("no_phone", link.error().Text());

  sync::Options opts;
  opts.Transport = *link;
  // Equal flags mean both directions, whether neither or both were given. With --to-phone alone,
  // both is false and only ToPhone is set.
  bool both = o.toPhone == o.toComputer;
  opts.ToPhone = o.toPhone || both;
  opts.ToComputer = o.toComputer || both;
  opts.Wait = o.wait;
  opts.Poll = env.Poll;
  opts.ComputerName = platform::HostName();
  opts.Emit = printEvent;
  if ((*link)->Can().Links > 1) {
    // Copies spec into the function, so every further link goes to the phone that the first one
    // was opened for.
    opts.More = [this, spec] { return env.Open(spec); };
  }
  sync::RunResult res = sync::Sync(config, f, opts);
  (void)(*link)->Close();
  return done(res);
}

int run::done(const sync::RunResult& res) {
  if (!o.json) {
    out() << res.State << ": " << res.Sent << " sent, " << res.Duplicates
          << " already on the phone, " << res.Received << " received, " << res.Have
          << " already on the computer, " << res.Failed << " failed\n";
    out().flush();
    if (!res.Error.empty()) {
      err() << "cvn: " << res.Error << '\n';
      err().flush();
    }
  }
  return exitCode(res.State);
}

}  // namespace cvn::cli
