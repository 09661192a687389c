// SPDX-License-Identifier: LicenseRef-proprietary
#include "sync/sync.h"

#include <thread>

#include "base/path.h"
#include "base/try.h"
#include "folder/files.h"
#include "platform/platform.h"
#include "sync/connection.h"
#include "sync/exchange.h"
#include "sync/receiver.h"
#include "sync/sender.h"

namespace cvn::sync {

using namespace cvn::folder;
using namespace cvn::folder::detail;
using namespace detail;

namespace {

// Deletes every ".cvpart" file that a broken run left in the Computer folder.
// The kinds come from the listing: a look at each file of a large folder
// before every run would cost as much as the run's own reading of it.
Status sweepLeftovers(const std::string& dir) {
  auto entries = platform::ReadDirNames(dir);
  if (!entries) return Fail(std::move(entries).error());
  for (const auto& e : *entries) {
    std::string full = path::Join(dir, e.Name);
    // A folder is always walked, never removed, even when its own name ends in ".cvpart".
    if (e.Dir) {
      if (auto ok = sweepLeftovers(full); !ok) return ok;
      continue;
    }
    std::string lower = e.Name;
    // The cast is needed because std::tolower is undefined for negative char values, which bytes
    // of non-ASCII names can be.
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.Regular && lower.ends_with(".cvpart")) {
      if (auto ok = platform::Remove(full); !ok) return ok;
    }
  }
  return {};
}

// Files already present on the computer (Have) don't count, while failed ones do: a round that
// only finds known files is idle.
int64_t progressCount(const RunResult& r) {
  return r.Sent + r.Duplicates + r.Received + r.Failed;
}

// The parts of one run on a Computer folder, each over the one connection.
struct parts {
  // Members are initialised in this order, and the later ones hold references to the tree and
  // ledger, so tree must stay above them.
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
  // This deadline limits only the wait for PINs. It moves when fewer Collections are waiting than
  // before, for example 2 after 3.
  auto deadline = steady_clock::now() + o.Wait;
  int idle = 0;
  for (;;) {
    int64_t before = progressCount(res);
    if (o.ToPhone) TRY(p.send.sendAll());
    if (o.ToComputer) TRY(p.receive.pullAll());
    // Planned anew each round, because sending and receiving have changed what is left and the
    // state may be newer.
    Plan fresh = MakePlan(p.tree, *c.computer(), p.ledger, c.state());
    res.PinWaiting = p.send.pins(fresh);
    if (!res.PinWaiting.empty()) {
      if (steady_clock::now() > deadline) return Fail(Stop(RunState::WaitingForPin));
      Event ev{{"event", "waiting"}, {"state", Word(RunState::WaitingForPin)}};
      ev["collections"] = res.PinWaiting;
      c.emit(ev);
      std::this_thread::sleep_for(o.Poll);
      // Names the locked Collections to the phone and fetches a new state, from which the second
      // plan shows whether a PIN was entered.
      protocol::Request req;
      req.Pin = res.PinWaiting;
      TRY(c.refresh(req));
      Plan after = MakePlan(p.tree, *c.computer(), p.ledger, c.state());
      if (p.send.pins(after).size() < res.PinWaiting.size())
        deadline = steady_clock::now() + o.Wait;
      // Goes round again without touching idle, so waiting for a PIN never uses up the idle
      // rounds.
      continue;
    }
    if (progressCount(res) > before) {
      idle = 0;
      continue;
    }
    idle++;
    // One idle round is forgiven while files are still queued for the phone: idle becomes 1 and
    // the loop repeats. A second one in a row ends the transfer even if the queue isn't empty.
    if (idle > 1 || !o.ToPhone || p.send.sendQueue().empty()) return {};
  }
}

// The body of a run, after the lock, the log and the ledger are in place.
Status run(detail::connection& c, Ledger& ledger) {
  const Options& o = c.options();
  // The order matters: the plan needs the phone's state, the hashed tree and the Collection
  // identifiers, and resume comes before it so that batches finished there aren't planned again.
  TRY(c.connect());
  TRY(c.refresh());
  parts p{c, TRY(detail::loadTree(c, ledger)), ledger};
  TRY(p.collections.assignIDs());
  if (o.ToComputer) TRY(p.collections.applyPhoneTree());
  TRY(p.send.resume());
  Plan plan = MakePlan(p.tree, *c.computer(), ledger, c.state());
  Event ev{{"event", "plan"}, {"budgetBytes", plan.Budget}};
  ev["toPhone"] = json::Json(plan.ToPhone);
  ev["toComputer"] = json::Json(plan.ToComputer);
  c.emit(ev);
  RunResult& res = c.result();
  // Bytes already moved by resume are included, since the total covers the whole run: 200 moved
  // and 800 planned give 1000.
  c.setPlanBytes(res.ReceivedBytes + res.SentBytes + (o.ToPhone ? plan.ToPhone.Bytes : 0) +
                 (o.ToComputer ? plan.ToComputer.Bytes : 0));
  // Stops before the Collection changes and new batches go out. A run that only receives isn't
  // held up by a full phone.
  if (o.ToPhone && !plan.Fits) {
    res.OverBytes = plan.OverBytes;
    return Fail(Stop(RunState::NotEnoughSpace));
  }
  protocol::Request req;
  req.Collections = TRY(p.collections.ops());
  req.Pin = p.send.pins(plan);
  TRY(c.refresh(req));
  // Reached only after the refresh carrying the operations has succeeded; a failed one leaves the
  // marks for the next run.
  TRY(p.collections.dropLockMarks());
  return transfer(p);
}

}  // namespace

// The "result" event is built through this conversion, so a renamed key changes what its readers
// get.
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

// The state travels as the error's text, and stopState turns that word back into a RunState.
Error Stop(RunState state) {
  return Error(ErrStop, std::string(Word(state)));
}

// Follows the chain of causes, so a stop wrapped in other errors is still found; the outermost one
// wins.
std::optional<RunState> detail::stopState(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->Kind() == &ErrStop) return RunStateOf(e->Text());
  }
  return std::nullopt;
}

RunResult Sync(const Config& cfg, Folder& folder, const Options& opts) {
  bool full = opts.ToPhone || opts.ToComputer;
  auto held = full ? folder.Lock() : folder.LockBrief();
  if (!held) {
    RunResult res;
    const bool busy = Is(held.error(), ErrBusy);
    // A full disk met while taking the lock is the full disk it is.
    res.State = Word(busy                            ? RunState::Busy
                     : Is(held.error(), ErrDiskFull) ? RunState::PcNoSpace
                                                     : RunState::Error);
    res.Error = busy ? "another Sync is running on this Computer folder" : held.error().Text();
    if (Is(held.error(), ErrDiskFull)) res.FreeBytes = folder::detail::freeBytes(folder.Root);
    if (opts.Emit) {
      Event ev{{"event", "result"}};
      ev["result"] = res;
      opts.Emit(ev);
    }
    return res;
  }
  detail::connection c(cfg, &folder, opts);
  // Each Sync starts a fresh log; without one the run goes on unlogged.
  if (auto log = platform::CreateFile(folder.StatePath("progress.jsonl"))) {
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

// Connects and reads one state without a Computer folder, hence without lock, ledger or log. On
// failure the cache is empty and the result says why.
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
