#include "sync/sync.h"

#include <thread>

#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"
#include "sync/connection.h"
#include "sync/exchange.h"
#include "sync/receiver.h"
#include "sync/sender.h"

namespace cvn::sync {

using namespace cvn::folder;

namespace {

template <typename J>
void writeResult(J& j, const RunResult& r) {
  j = J::object();
  j["state"] = r.State;
  j["sent"] = r.Sent;
  j["sentBytes"] = r.SentBytes;
  j["duplicates"] = r.Duplicates;
  j["received"] = r.Received;
  j["receivedBytes"] = r.ReceivedBytes;
  j["have"] = r.Have;
  j["haveBytes"] = r.HaveBytes;
  j["failed"] = r.Failed;
  if (!r.PinWaiting.empty()) j["pinWaiting"] = r.PinWaiting;
  if (r.OverBytes != 0) j["overBytes"] = r.OverBytes;
  if (r.FreeBytes != 0) j["freeBytes"] = r.FreeBytes;
  if (!r.Error.empty()) j["error"] = r.Error;
}

// Deletes every ".cvpart" file that a broken run left in the Computer folder.
Status sweepLeftovers(const std::string& dir) {
  auto entries = platform::ReadDir(dir);
  if (!entries) return Fail(std::move(entries).error());
  for (const auto& e : *entries) {
    std::string full = path::Join(dir, e.name);
    if (e.info.dir) {
      if (auto ok = sweepLeftovers(full); !ok) return ok;
      continue;
    }
    std::string lower = e.name;
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.info.regular && lower.ends_with(".cvpart")) {
      if (auto ok = platform::Remove(full); !ok) return ok;
    }
  }
  return {};
}

int64_t progressCount(const RunResult& r) {
  return r.Sent + r.Duplicates + r.Received + r.Failed;
}

// The parts of one run on a Computer folder, each over the one connection.
struct parts {
  detail::connection& c;
  Tree tree;
  Ledger& ledger;
  detail::exchange collections{c, tree, ledger};
  detail::sender send{c, tree, ledger};
  detail::receiver receive{c, tree, ledger, collections};
};

// Sends and takes until a round brings no progress, waiting for PINs on the way.
Status transfer(parts& p) {
  using namespace std::chrono;
  detail::connection& c = p.c;
  const Options& o = c.options();
  RunResult& res = c.result();
  auto deadline = steady_clock::now() + o.Wait;
  int idle = 0;
  for (;;) {
    int64_t before = progressCount(res);
    if (o.ToPhone) TRY(p.send.sendAll());
    if (o.ToComputer) TRY(p.receive.pullAll());
    Plan fresh = MakePlan(p.tree, *c.computer(), p.ledger, c.state());
    res.PinWaiting = p.send.pins(fresh);
    if (!res.PinWaiting.empty()) {
      if (steady_clock::now() > deadline) return Fail(Stop("waiting_for_pin"));
      Event ev{{"event", "waiting"}, {"state", "waiting_for_pin"}};
      ev["collections"] = res.PinWaiting;
      c.emit(ev);
      std::this_thread::sleep_for(o.Poll);
      protocol::Request req;
      req.Pin = res.PinWaiting;
      TRY(c.refresh(req));
      Plan after = MakePlan(p.tree, *c.computer(), p.ledger, c.state());
      if (p.send.pins(after).size() < res.PinWaiting.size())
        deadline = steady_clock::now() + o.Wait;
      continue;
    }
    if (progressCount(res) > before) {
      idle = 0;
      continue;
    }
    idle++;
    if (idle > 1 || !o.ToPhone || p.send.sendQueue().empty()) return {};
  }
}

// The body of a run, after the lock, the log and the ledger are in place.
Status run(detail::connection& c, Ledger& ledger) {
  const Options& o = c.options();
  TRY(c.connect());
  TRY(c.refresh());
  parts p{c, TRY(detail::loadTree(c, ledger)), ledger};
  TRY(p.collections.assignIDs());
  if (o.ToComputer) TRY(p.collections.applyPhoneTree());
  TRY(p.send.resume());
  Plan plan = MakePlan(p.tree, *c.computer(), ledger, c.state());
  Event ev{{"event", "plan"}, {"budgetBytes", plan.Budget}};
  ev["toPhone"] = json::Sorted(json::Json(plan.ToPhone));
  ev["toComputer"] = json::Sorted(json::Json(plan.ToComputer));
  c.emit(ev);
  RunResult& res = c.result();
  c.setPlanBytes(res.ReceivedBytes + res.SentBytes + (o.ToPhone ? plan.ToPhone.Bytes : 0) +
                 (o.ToComputer ? plan.ToComputer.Bytes : 0));
  if (o.ToPhone && !plan.Fits) {
    res.OverBytes = plan.OverBytes;
    return Fail(Stop("not_enough_space"));
  }
  protocol::Request req;
  req.Collections = TRY(p.collections.ops());
  req.Pin = p.send.pins(plan);
  TRY(c.refresh(req));
  TRY(p.collections.dropLockMarks());
  return transfer(p);
}

}  // namespace

void to_json(json::Json& j, const RunResult& r) {
  writeResult(j, r);
}
void to_json(json::Sorted& j, const RunResult& r) {
  writeResult(j, r);
}

Error Stop(const std::string& state) {
  return Error(errStop, state);
}

std::optional<std::string> stopState(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == &errStop) return e->text();
  }
  return std::nullopt;
}

RunResult Sync(const Config& cfg, Folder& folder, const Options& opts) {
  bool full = opts.ToPhone || opts.ToComputer;
  auto held = full ? folder.Lock() : folder.LockBrief();
  if (!held) {
    RunResult res;
    res.State = Is(held.error(), errBusy) ? "busy" : "error";
    res.Error = Is(held.error(), errBusy) ? "another Sync is running on this Computer folder"
                                          : held.error().text();
    if (opts.Emit) {
      Event ev{{"event", "result"}};
      ev["result"] = res;
      opts.Emit(ev);
    }
    return res;
  }
  detail::connection c(cfg, &folder, opts);
  // Each Sync starts a fresh log; without one the run goes on unlogged.
  if (auto log = platform::CreateFile(folder.statePath("progress.jsonl"))) {
    c.logTo(std::make_unique<ProgressLog>(std::move(*log)));
  }
  std::optional<Error> failure;
  if (auto ok = sweepLeftovers(folder.Root); !ok) {
    failure = ok.error();
  } else if (auto ledger = OpenLedger(folder.Root); !ledger) {
    failure = ledger.error();
  } else {
    c.keepSeenIn(&*ledger);
    if (auto done = run(c, *ledger); !done) failure = done.error();
    if (auto closed = ledger->Close(); !closed && !failure) failure = closed.error();
  }
  c.finish(failure);
  (void)c.closeLog();
  return c.result();
}

std::pair<std::optional<PhoneCache>, RunResult> Look(const Config& cfg, const Options& opts) {
  detail::connection c(cfg, nullptr, opts);
  std::optional<Error> failure;
  if (auto ok = c.connect(); !ok) {
    failure = ok.error();
  } else if (auto fresh = c.refresh(); !fresh) {
    failure = fresh.error();
  }
  c.finish(failure);
  if (failure) return {std::nullopt, c.result()};
  std::optional<protocol::State> state;
  if (c.state()) state = *c.state();
  return {PhoneCache{c.phone().value_or(protocol::PhoneInfo{}), state}, c.result()};
}

}  // namespace cvn::sync
