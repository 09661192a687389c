/*
 * Opens the link to the phone and keeps request and answer in step through JSON files in the
 * computer's own folder on the transport. connect runs the hello exchange and takes over the
 * phone's sequence number, which must happen before refresh can count on from it. Both hello and
 * refresh write one file and then hand wait a check that looks for the matching answer. wait also
 * reads state.json in each unfinished round, so a stop or pause reaches whichever exchange is
 * running. finish turns the run's failure into a result word and, once connected, sends the
 * closing request.
 */
#include "sync/session.h"

#include <chrono>
#include <thread>

#include "folder/files.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"

namespace cvn::sync {

using namespace cvn::folder;

using namespace std::chrono;

// The area holds the computer's identifier, so with the ID "ab12" in("hello.json") gives
// "Sync/ab12/hello.json". The folder may be null, which later skips the SyncID check and the saved
// files.
session::session(const Config& c, Folder* folder, const Options& opts)
    : o(opts), cfg(c), f(folder), t(opts.Transport.get()), area("Sync/" + c.ComputerID) {
  if (o.BatchBytes <= 0) o.BatchBytes = kDefaultBatchBytes;
}

// The mutex keeps log lines and callbacks from interleaving. It is still held while o.Emit runs,
// so that callback must not emit on the same session. Only the logged copy carries the time "t".
void session::emit(const Event& event) {
  std::lock_guard guard(mu);
  if (log) {
    Event line = event;
    line["t"] = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    log->Append(json::Line(line));
  }
  if (o.Emit) o.Emit(event);
}

void session::reading(const Reading& progress) {
  Event ev = json::Map::Of(json::Json(progress));
  ev["event"] = "reading";
  emit(ev);
}

// Failures here pass through localError, because away would otherwise read a missing local file as
// the phone being away.
Status session::loadTree() {
  auto scanned = Scan(f->Root);
  if (!scanned) return Fail(localError(std::move(scanned).error()));
  tree = std::move(*scanned);
  if (auto ok = tree.Hash(l, [this](const Reading& r) { reading(r); }); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return {};
}

namespace {

Event waiting(const char* state) {
  return Event{{"event", "waiting"}, {"state", state}};
}

}  // namespace

// Announces this computer and waits for a reply with the same nonce; a reply left from an earlier
// hello has another nonce and is ignored. Without withSecret the hello is only signed, so the
// secret itself is not written to the phone.
session::helloOutcome session::hello(bool withSecret) {
  protocol::Hello h;
  h.ComputerID = cfg.ComputerID;
  h.Nonce = protocol::NewID();
  h.Name = o.ComputerName;
  h.OS = platform::kOS;
  h.App = "0.1.0";
  if (withSecret) {
    h.Secret = cfg.Secret;
  } else {
    protocol::Sign(cfg.Secret, h);
  }
  helloOutcome out;
  const std::string path = in("hello.json");
  if (auto ok = protocol::WriteJSON(*t, path, json::Json(h)); !ok) {
    out.waited = Fail(std::move(ok).error());
    return out;
  }
  bool announced = false;
  out.waited = wait(false, [&]() -> cvn::Result<Check> {
    protocol::Reply reply;
    auto found = protocol::ReadJSON(*t, in("reply.json"), reply);
    if (!found) return Fail(std::move(found).error());
    if (!*found || reply.Nonce != h.Nonce) {
      // A hello that has vanished before its answer is written again with the same nonce, so a
      // late reply to the first copy still matches.
      if (!protocol::Exists(*t, path)) {
        if (auto ok = protocol::WriteJSON(*t, path, json::Json(h)); !ok) {
          return Fail(std::move(ok).error());
        }
      }
      return Check{};
    }
    out.reply = reply;
    // Pending keeps the reply but not done, so connect can later tell a phone that never answered
    // from one still awaiting approval.
    if (reply.Status == protocol::kPending) {
      if (!announced) emit(waiting("waiting_for_approval"));
      announced = true;
      return Check{};
    }
    return Check{.done = true};
  });
  if (!(out.waited && out.reply && out.reply->Status == protocol::kAllowed)) {
    (void)t->RemoveAll(path);
  }
  return out;
}

Status session::connect() {
  // Files of an earlier run go first: wait reads state.json even during the hello, and an old
  // signed "stopped" would end this run at once.
  for (const char* name : {"state.json", "request.json"}) {
    if (auto ok = t->RemoveAll(in(name)); !ok) return ok;
  }
  auto outcome = hello(false);
  if (outcome.waited && outcome.reply && outcome.reply->Status == protocol::kUnknown) {
    outcome = hello(true);  // pairing: the phone learns the secret once
  }
  if (!outcome.waited) {
    auto stopped = stopState(outcome.waited.error());
    // The same timeout means two things: with a pending reply the phone did answer and only the
    // approval is missing. A stop during the handshake likewise becomes "not_confirmed".
    bool pending = outcome.reply && outcome.reply->Status == protocol::kPending;
    if (stopped == "app_not_open" && pending) return Fail(Stop("waiting_for_approval"));
    if (stopped == "stopped") return Fail(Stop("not_confirmed"));
    return outcome.waited;
  }
  protocol::Reply& reply = *outcome.reply;
  if (reply.Status == protocol::kDenied) return Fail(Stop("denied"));
  // An allowed reply counts only when its signature verifies with the shared secret, and this
  // comes before any of its values is stored.
  if (reply.Status != protocol::kAllowed || !protocol::Verify(cfg.Secret, reply)) {
    return Fail("the phone's reply does not prove this computer's secret");
  }
  if (f != nullptr) {
    // The first connection binds the folder to the phone's SyncID and saves it; afterwards a
    // different SyncID ends the run before any files are exchanged.
    if (f->SyncID.empty()) {
      f->SyncID = reply.SyncID;
      if (auto ok = f->Save(); !ok) return Fail(localError(std::move(ok).error()));
    } else if (f->SyncID != reply.SyncID) {
      return Fail(Stop("other_vault"));
    }
  }
  seq = reply.Seq;
  phone = reply.Phone;
  connected = true;
  emit(Event{{"event", "connected"}, {"phone", phone ? json::Json(*phone) : json::Json()}});
  return {};
}

cvn::Result<std::optional<protocol::State>> session::readState() {
  protocol::State state;
  auto found = protocol::ReadJSON(*t, in("state.json"), state);
  if (!found) return Fail(std::move(found).error());
  if (!*found) return std::optional<protocol::State>();
  return std::optional<protocol::State>(std::move(state));
}

// Numbers, signs and writes one request, then waits for a signed state at least as new. If the
// hello reply gave Seq 7, the first request is 8 and a state with Seq 7 is still the old one.
Status session::refresh(std::optional<protocol::Request> given) {
  protocol::Request req = given.value_or(protocol::Request{});
  seq++;
  req.Seq = seq;
  req.Format = protocol::kFormat;
  req.Version = protocol::kVersion;
  req.ComputerID = cfg.ComputerID;
  // Clamped at zero, since more bytes can have moved than were planned.
  int64_t left = planBytes - res.SentBytes - res.ReceivedBytes;
  req.LeftBytes = left > 0 ? left : 0;
  protocol::Sign(cfg.Secret, req);
  if (auto ok = protocol::WriteJSON(*t, in("request.json"), json::Json(req)); !ok) return ok;
  auto started = steady_clock::now();
  std::optional<protocol::State> answer;
  auto waited = wait(req.Outbound.has_value(), [&]() -> cvn::Result<Check> {
    auto state = readState();
    if (!state) return Fail(std::move(state).error());
    if (!*state || (*state)->Seq < req.Seq || !protocol::Verify(cfg.Secret, **state)) {
      return Check{};
    }
    answer = std::move(*state);
    return Check{.done = true};
  });
  auto ms = duration_cast<milliseconds>(steady_clock::now() - started).count();
  emit(Event{{"event", "refresh"}, {"ms", ms}});
  if (!waited) return waited;
  if (answer->Status == "stopped") return Fail(Stop("stopped"));
  return keepState(*answer);
}

Status session::keepState(const protocol::State& state) {
  if (f == nullptr) {
    st = state;
    return {};
  }
  // Checked before st is replaced, so a foreign state never becomes the session's current one.
  if (state.SyncID != f->SyncID) return Fail(Stop("other_vault"));
  st = state;
  for (const auto& c : state.Collections) {
    // Each Collection gets one "seen" entry in the ledger, however many states list it.
    if (l.Seen.contains(c.ID)) continue;
    if (auto ok = l.add("seen", Digest{}, "", "", c.ID, 0, 0, ""); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
  }
  PhoneCache cache{phone.value_or(protocol::PhoneInfo{}), state};
  if (auto ok = writeJSONFile(f->statePath("phone.json"), json::Json(cache)); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return {};
}

Status session::wait(bool importing, const CheckFn& check) {
  // The check runs before the deadline is tested, so an answer found in the last round still
  // counts, and at least one look is made even with a zero Wait.
  auto deadline = steady_clock::now() + o.Wait;
  bool is_away = false, paused = false, announced = false;
  nanoseconds quick = milliseconds(5);
  auto goneAway = [&] {
    if (!is_away) emit(waiting("waiting_for_phone"));
    // Clears the announcement only on the step from present to away, so "phone_importing" is told
    // again once the phone is back.
    announced = announced && is_away;
    is_away = true;
  };
  for (;;) {
    auto checked = check();
    // When the check itself found the phone's side missing, a state file that is
    // still readable does not bring the phone back within the same round.
    bool checkAway = false;
    if (!checked) {
      auto [err, gone] = endWait(checked.error());
      if (!gone) return Fail(*err);
      goneAway();
      checkAway = true;
    } else if (checked->done) {
      break;
    }
    if (checked && checked->extend) deadline = steady_clock::now() + o.Wait;

    auto state = readState();
    if (!state) {
      auto [err, gone] = endWait(state.error());
      if (!gone) return Fail(*err);
      goneAway();
    } else if (*state) {
      const protocol::State& s = **state;
      if (s.Status == "unsupported_version") return Fail(Stop("unsupported_version"));
      if (protocol::State copy = s; protocol::Verify(cfg.Secret, copy)) {
        if (s.Status == "stopped") return Fail(Stop("stopped"));
        if (s.Status == "paused") {
          // A paused phone counts as away but suspends the deadline; when it resumes, the full
          // Wait starts anew.
          goneAway();
          paused = true;
        } else if (!checkAway) {
          if (paused) deadline = steady_clock::now() + o.Wait;
          if (is_away) {
            emit(waiting("phone_back"));
            announced = false;
          }
          if (importing && !announced) {
            emit(waiting("phone_importing"));
            announced = true;
          }
          paused = false;
          is_away = false;
        }
      }
    }
    if (steady_clock::now() > deadline && !paused) return Fail(Stop("app_not_open"));
    if (onPoll) {
      if (auto ok = onPoll(); !ok) return ok;
    }
    // The phone often answers within milliseconds: the first looks come
    // sooner (5, 10, 20 ms, …) and only then every Poll, which costs a few
    // extra looks per wait and saves most of a Poll on every answer.
    std::this_thread::sleep_for(std::min<nanoseconds>(o.Poll, quick));
    // With a Poll of 50 ms the sleeps are 5, 10, 20, 40 and then 50 ms each.
    quick = std::min<nanoseconds>(quick * 2, o.Poll);  // capped: doubling on would overflow
  }
  // The check can succeed while the phone still counts as away, and listeners then need the
  // closing "phone_back".
  if (is_away) {
    emit(waiting("phone_back"));
    announced = false;
  }
  if (importing && announced) emit(waiting("phone_imported"));
  return {};
}

// Nobody waits for an answer to this request, and a failed write is dropped because the result is
// already decided.
void session::end() {
  protocol::Request req;
  req.ComputerID = cfg.ComputerID;
  req.Seq = ++seq;
  req.End = true;
  protocol::Sign(cfg.Secret, req);
  (void)protocol::WriteJSON(*t, in("request.json"), json::Json(req));
}

// The order of the tests decides the word: a stop state found in the error wins over the transport
// and disk kinds below it.
void session::finish(const std::optional<Error>& failure) {
  if (!failure) {
    res.State = Word(RunState::Done);
  } else if (const Error& e = *failure; Is(e, ErrStopped)) {
    res.State = Word(RunState::Stopped);
    res.Error = e.text();
  } else if (auto word = stopState(e)) {
    res.State = *word;
  } else if (Is(e, protocol::ErrUnsupportedVersion)) {
    res.State = Word(RunState::UnsupportedVersion);
  } else if (Is(e, protocol::ErrPhoneAnswered)) {
    res.State = Word(RunState::AppNotOpen);
    res.Error = e.text();
  } else if (Is(e, protocol::ErrConnectionLost)) {
    res.State = Word(RunState::Disconnected);
    res.Error = e.text();
  } else if (Is(e, ErrDiskFull)) {
    res.State = Word(RunState::PcNoSpace);
    res.Error = e.text();
    if (f != nullptr) res.FreeBytes = freeBytes(f->Root);
  } else {
    res.State = Word(RunState::Error);
    res.Error = e.text();
  }
  if (connected) end();
  Event ev{{"event", "result"}};
  ev["result"] = res;
  emit(ev);
}

bool away(const Error& failure) {
  if (Is(failure, errLocal)) return false;
  return Is(failure, protocol::ErrPhoneAnswered) || Is(failure, ErrNotFound);
}

// Any failure that is neither the user's stop nor local is reported as a lost connection.
Error cable(Error failure) {
  if (Is(failure, ErrStopped) || Is(failure, errLocal)) return failure;
  return Stop("disconnected");
}

// The version test comes before away, so an unsupported version ends the wait instead of being
// polled until the deadline.
std::pair<std::optional<Error>, bool> endWait(const std::optional<Error>& failure) {
  if (!failure) return {std::nullopt, false};
  if (Is(*failure, protocol::ErrUnsupportedVersion)) return {*failure, false};
  if (away(*failure)) return {std::nullopt, true};
  return {cable(*failure), false};
}

}  // namespace cvn::sync
