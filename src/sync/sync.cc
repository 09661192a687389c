#include "sync/sync.h"

#include <thread>

#include "base/path.h"
#include "platform/platform.h"
#include "sync/session.h"

namespace cvn::sync {

using namespace cvn::folder;

namespace {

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

// Sends and takes until a round brings no progress, waiting for PINs on the way.
Status transfer(session& s) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + s.o.Wait;
  int idle = 0;
  for (;;) {
    int64_t before = progressCount(s.res);
    if (s.o.ToPhone) {
      if (auto ok = s.sendAll(); !ok) return ok;
    }
    if (s.o.ToComputer) {
      if (auto ok = s.pullAll(); !ok) return ok;
    }
    Plan fresh = MakePlan(s.tree, *s.f, s.l, s.state());
    s.res.PinWaiting = s.pins(fresh);
    if (!s.res.PinWaiting.empty()) {
      if (steady_clock::now() > deadline) return Fail(Stop(RunState::WaitingForPin));
      Event ev{{"event", "waiting"}, {"state", Word(RunState::WaitingForPin)}};
      ev["collections"] = s.res.PinWaiting;
      s.emit(ev);
      std::this_thread::sleep_for(s.o.Poll);
      protocol::Request req;
      req.Pin = s.res.PinWaiting;
      if (auto ok = s.refresh(req); !ok) return ok;
      Plan after = MakePlan(s.tree, *s.f, s.l, s.state());
      if (s.pins(after).size() < s.res.PinWaiting.size()) deadline = steady_clock::now() + s.o.Wait;
      continue;
    }
    if (progressCount(s.res) > before) {
      idle = 0;
      continue;
    }
    idle++;
    if (idle > 1 || !s.o.ToPhone || s.sendQueue().empty()) return {};
  }
}

// The body of a run, after the lock and the log are in place.
Status run(session& s) {
  if (auto ok = s.connect(); !ok) return ok;
  if (auto ok = s.refresh(); !ok) return ok;
  if (auto ok = s.loadTree(); !ok) return ok;
  if (auto ok = s.assignIDs(); !ok) return ok;
  if (s.o.ToComputer) {
    if (auto ok = s.applyPhoneTree(); !ok) return ok;
  }
  if (auto ok = s.resume(); !ok) return ok;
  Plan plan = MakePlan(s.tree, *s.f, s.l, s.state());
  s.emit(Event{{"event", "plan"},
               {"toPhone", plan.ToPhone},
               {"toComputer", plan.ToComputer},
               {"budgetBytes", plan.Budget}});
  s.planBytes = s.res.ReceivedBytes + s.res.SentBytes + (s.o.ToPhone ? plan.ToPhone.Bytes : 0) +
                (s.o.ToComputer ? plan.ToComputer.Bytes : 0);
  if (s.o.ToPhone && !plan.Fits) {
    s.res.OverBytes = plan.OverBytes;
    return Fail(Stop(RunState::NotEnoughSpace));
  }
  auto changes = s.ops();
  if (!changes) return Fail(std::move(changes).error());
  protocol::Request req;
  req.Collections = std::move(*changes);
  req.Pin = s.pins(plan);
  if (auto ok = s.refresh(req); !ok) return ok;
  if (auto ok = s.dropLockMarks(); !ok) return ok;
  return transfer(s);
}

}  // namespace

void to_json(json::Json& j, const RunResult& r) {
  j = json::Json::object();
  json::Put(j, "state", r.State);
  json::Put(j, "sent", r.Sent);
  json::Put(j, "sentBytes", r.SentBytes);
  json::Put(j, "duplicates", r.Duplicates);
  json::Put(j, "received", r.Received);
  json::Put(j, "receivedBytes", r.ReceivedBytes);
  json::Put(j, "have", r.Have);
  json::Put(j, "haveBytes", r.HaveBytes);
  json::Put(j, "failed", r.Failed);
  json::PutSome(j, "pinWaiting", r.PinWaiting);
  json::PutSome(j, "overBytes", r.OverBytes);
  json::PutSome(j, "freeBytes", r.FreeBytes);
  json::PutSome(j, "error", r.Error);
}

Error Stop(RunState state) {
  return Error(ErrStop, std::string(Word(state)));
}

Error Stop(const std::string& word) {
  return Error(ErrStop, word);
}

std::optional<std::string> stopState(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == &ErrStop) return e->text();
  }
  return std::nullopt;
}

RunResult Sync(const Config& cfg, Folder& folder, const Options& opts) {
  bool full = opts.ToPhone || opts.ToComputer;
  auto held = full ? folder.Lock() : folder.LockBrief();
  if (!held) {
    RunResult res;
    const bool busy = Is(held.error(), ErrBusy);
    res.State = Word(busy ? RunState::Busy : RunState::Error);
    res.Error = busy ? "another Sync is running on this Computer folder" : held.error().text();
    if (opts.Emit) {
      Event ev{{"event", "result"}};
      ev["result"] = res;
      opts.Emit(ev);
    }
    return res;
  }
  session s(cfg, &folder, opts);
  // Each Sync starts a fresh log; without one the run goes on unlogged.
  if (auto log = platform::CreateFile(folder.statePath("progress.jsonl"))) {
    s.log = std::make_unique<ProgressLog>(std::move(*log));
  }
  std::optional<Error> failure;
  if (auto ok = sweepLeftovers(folder.Root); !ok) {
    failure = ok.error();
  } else if (auto ledger = OpenLedger(folder.Root); !ledger) {
    failure = ledger.error();
  } else {
    s.l = std::move(*ledger);
    if (auto done = run(s); !done) failure = done.error();
    if (auto closed = s.l.Close(); !closed && !failure) failure = closed.error();
  }
  s.finish(failure);
  for (auto& link : s.more) {
    if (auto* closer = dynamic_cast<protocol::Closer*>(link.get())) (void)closer->Close();
  }
  if (s.log) (void)s.log->Close();
  return s.res;
}

std::pair<std::optional<PhoneCache>, RunResult> Look(const Config& cfg, const Options& opts) {
  session s(cfg, nullptr, opts);
  std::optional<Error> failure;
  if (auto ok = s.connect(); !ok) {
    failure = ok.error();
  } else if (auto fresh = s.refresh(); !fresh) {
    failure = fresh.error();
  }
  s.finish(failure);
  if (failure) return {std::nullopt, s.res};
  return {PhoneCache{s.phone.value_or(protocol::PhoneInfo{}), s.st}, s.res};
}

}  // namespace cvn::sync
