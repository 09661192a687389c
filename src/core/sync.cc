/*
 * Runs one exchange with a phone under the folder's lock and turns whatever happens into a
 * RunResult. Sync takes the lock, opens the log, clears leftovers and then lets a session connect
 * and refresh; Look does the connecting and refreshing alone, without a folder. In both, the first
 * failure skips the remaining steps and is handed to the session's finish(), after which the
 * result is read from the session. The rest writes results as JSON and carries a stop state inside
 * an Error.
 */
#include "core/sync.h"

#include "base/path.h"
#include "core/session.h"
#include "platform/platform.h"

namespace cvn::core {

namespace {

// One template serves both JSON types, so their fields cannot drift apart. The optional fields are
// left out when empty or zero; a reader has to take a missing one as that.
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
    // Lower case makes "A.CVPART" match too. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values.
    for (char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.info.regular && lower.ends_with(".cvpart")) {
      if (auto ok = platform::Remove(full); !ok) return ok;
    }
  }
  return {};
}

// The body of a run, after the lock and the log are in place.
Status run(session& s) {
  if (auto ok = s.connect(); !ok) return ok;
  if (auto ok = s.refresh(); !ok) return ok;
  if (s.o.ToPhone || s.o.ToComputer) {
    return Fail("sending and receiving are not built into this version of cvn yet");
  }
  return {};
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

// Walks from the error through its causes, so a stop is found even after it was wrapped. The
// outermost stop wins; an ordinary error gives nullopt.
std::optional<std::string> stopState(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == &errStop) return e->text();
  }
  return std::nullopt;
}

RunResult Sync(const Config& cfg, Folder& folder, const Options& opts) {
  // A run that copies in neither direction needs only the brief lock.
  bool full = opts.ToPhone || opts.ToComputer;
  auto held = full ? folder.Lock() : folder.LockBrief();
  if (!held) {
    RunResult res;
    res.State = Is(held.error(), errBusy) ? "busy" : "error";
    res.Error = Is(held.error(), errBusy) ? "another Sync is running on this Computer folder"
                                          : held.error().text();
    // No session exists yet at this point, so the result event has to be sent from here.
    if (opts.Emit) {
      Event ev{{"event", "result"}};
      ev["result"] = res;
      opts.Emit(ev);
    }
    return res;
  }
  session s(cfg, &folder, opts);
  // Each Sync starts a fresh log; without one the run goes on unlogged.
  if (auto log = platform::CreateFile(folder.statePath("progress.jsonl"))) s.log = std::move(*log);
  std::optional<Error> failure;
  if (auto ok = sweepLeftovers(folder.Root); !ok) {
    failure = ok.error();
  } else if (auto done = run(s); !done) {
    failure = done.error();
  }
  s.finish(failure);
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
  // A failed look gives no cache, so the caller cannot mistake a half-read phone for a known one.
  if (failure) return {std::nullopt, s.res};
  return {PhoneCache{s.phone.value_or(protocol::PhoneInfo{}), s.st}, s.res};
}

}  // namespace cvn::core
