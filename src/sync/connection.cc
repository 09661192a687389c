// SPDX-License-Identifier: LicenseRef-proprietary
#include "sync/connection.h"

#include <chrono>
#include <thread>

#include "folder/files.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"

namespace cvn::sync::detail {

using namespace cvn::folder;
using namespace cvn::folder::detail;

using namespace std::chrono;

// Holds one conversation with the phone through JSON files in this computer's own folder on the
// link: hello.json and request.json go out, reply.json and state.json come back. connect() goes
// first, because it takes the starting seq_ from the reply and checks the vault; each refresh()
// then sends a signed request and keeps the state that answers it. Both block in wait(), which
// polls the files and tells an absent phone from a broken link. finish() turns the outcome into
// the run's result and closes the conversation.
connection::connection(const Config& c, Folder* folder, const Options& opts)
    : o_(opts), cfg_(c), f_(folder), t_(opts.Transport.get()), area_("Sync/" + c.ComputerID) {
  if (o_.BatchBytes <= 0) o_.BatchBytes = kDefaultBatchBytes;
}

void connection::emit(const Event& event) {
  // The lock covers the log and the callback together, so both get events in the same order. The
  // mutex is not recursive: o_.Emit must not call back into emit.
  std::lock_guard guard(mu_);
  if (log_) {
    // Only the logged copy carries "t", in milliseconds since the Unix epoch; the callback gets
    // the event as it came.
    Event line = event;
    line["t"] = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    log_->Append(json::Line(line));
  }
  if (o_.Emit) o_.Emit(event);
}

void connection::reading(const Reading& progress) {
  Event ev = json::Map::Of(json::Json(progress));
  ev["event"] = "reading";
  emit(ev);
}

// Needs a connection with a Computer folder, since computer() is dereferenced unchecked.
cvn::Result<Tree> loadTree(connection& c, Ledger& ledger) {
  auto tree = Scan(c.computer()->Root);
  if (!tree) return Fail(localError(std::move(tree).error()));
  if (auto ok = tree->Hash(ledger, [&c](const Reading& r) { c.reading(r); }); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return tree;
}

namespace {

Event waiting(const char* state) {
  return Event{{"event", "waiting"}, {"state", state}};
}

}  // namespace

connection::helloOutcome connection::hello(bool withSecret) {
  protocol::Hello h;
  h.ComputerID = cfg_.ComputerID;
  // A new nonce for each hello keeps a reply to an earlier one, such as the "unknown" that leads
  // to pairing, from being taken as the answer to this one.
  h.Nonce = protocol::NewID();
  h.Name = o_.ComputerName;
  h.OS = platform::kOS;
  h.App = "0.1.0";
  if (withSecret) {
    h.Secret = cfg_.Secret;
  } else {
    protocol::Sign(cfg_.Secret, h);
  }
  helloOutcome out;
  const std::string path = in("hello.json");
  if (auto ok = protocol::WriteJSON(*t_, path, json::Json(h)); !ok) {
    out.waited = Fail(std::move(ok).error());
    return out;
  }
  bool announced = false;
  out.waited = wait(false, [&]() -> cvn::Result<Check> {
    protocol::Reply reply;
    auto found = protocol::ReadJSON(*t_, in("reply.json"), reply);
    if (!found) return Fail(std::move(found).error());
    if (!*found || reply.Nonce != h.Nonce) {
      // If hello.json has vanished while no matching reply is there, the same hello is written
      // again. Its nonce is unchanged, so a late answer to the first copy still counts.
      if (!protocol::Exists(*t_, path)) {
        if (auto ok = protocol::WriteJSON(*t_, path, json::Json(h)); !ok) {
          return Fail(std::move(ok).error());
        }
      }
      return Check{};
    }
    // Stored even while pending, so that connect() can tell a timeout during approval from a phone
    // that never answered.
    out.reply = reply;
    if (reply.Status == protocol::kPending) {
      if (!announced) emit(waiting("waiting_for_approval"));
      announced = true;
      return Check{};
    }
    return Check{.done = true};
  });
  // Only an allowed hello stays in place. The removal's own failure is ignored, because the
  // outcome is already settled.
  if (!(out.waited && out.reply && out.reply->Status == protocol::kAllowed)) {
    (void)t_->RemoveAll(path);
  }
  return out;
}

Status connection::connect() {
  // wait() looks at state.json in every unfinished round, so a "stopped" left there by an earlier
  // run could end this handshake.
  for (const char* name : {"state.json", "request.json"}) {
    if (auto ok = t_->RemoveAll(in(name)); !ok) return ok;
  }
  auto outcome = hello(false);
  if (outcome.waited && outcome.reply && outcome.reply->Status == protocol::kUnknown) {
    outcome = hello(true);  // pairing: the phone learns the secret once
  }
  if (!outcome.waited) {
    auto stopped = stopState(outcome.waited.error());
    bool pending = outcome.reply && outcome.reply->Status == protocol::kPending;
    // The same stops mean something else during the handshake: running out of time after a pending
    // reply is a missing approval, and a stop is a refusal to confirm.
    if (stopped == RunState::AppNotOpen && pending) return Fail(Stop(RunState::WaitingForApproval));
    if (stopped == RunState::Stopped) return Fail(Stop(RunState::NotConfirmed));
    return outcome.waited;
  }
  protocol::Reply& reply = *outcome.reply;
  if (reply.Status == protocol::kDenied) return Fail(Stop(RunState::Denied));
  if (reply.Status != protocol::kAllowed || !protocol::Verify(cfg_.Secret, reply)) {
    return Fail("the phone's reply does not prove this computer's secret");
  }
  if (f_ != nullptr) {
    // The first successful handshake ties the folder to the phone's SyncID and saves it. From then
    // on a different SyncID ends the run before connected_ is set, so finish() sends no end
    // request.
    if (f_->SyncID.empty()) {
      f_->SyncID = reply.SyncID;
      if (auto ok = f_->Save(); !ok) return Fail(localError(std::move(ok).error()));
    } else if (f_->SyncID != reply.SyncID) {
      return Fail(Stop(RunState::OtherVault));
    }
  }
  // Numbering goes on from the phone's count: after a reply with 41, the first refresh sends 42.
  seq_ = reply.Seq;
  phone_ = reply.Phone;
  connected_ = true;
  emit(Event{{"event", "connected"}, {"phone", phone_ ? json::Json(*phone_) : json::Json()}});
  return {};
}

cvn::Result<std::optional<protocol::State>> connection::readState() {
  protocol::State state;
  auto found = protocol::ReadJSON(*t_, in("state.json"), state);
  if (!found) return Fail(std::move(found).error());
  if (!*found) return std::optional<protocol::State>();
  return std::optional<protocol::State>(std::move(state));
}

Status connection::refresh(std::optional<protocol::Request> given) {
  protocol::Request req = given.value_or(protocol::Request{});
  seq_++;
  req.Seq = seq_;
  req.Format = protocol::kFormat;
  req.Version = protocol::kVersion;
  req.ComputerID = cfg_.ComputerID;
  // Moving more than planned must not give a negative rest: a plan of 1000 with 700 sent and 400
  // received leaves -100, which is sent as 0.
  int64_t left = planBytes_ - res_.SentBytes - res_.ReceivedBytes;
  req.LeftBytes = left > 0 ? left : 0;
  protocol::Sign(cfg_.Secret, req);
  if (auto ok = protocol::WriteJSON(*t_, in("request.json"), json::Json(req)); !ok) return ok;
  auto started = steady_clock::now();
  std::optional<protocol::State> answer;
  auto waited = wait(req.Outbound.has_value(), [&]() -> cvn::Result<Check> {
    auto state = readState();
    if (!state) return Fail(std::move(state).error());
    // An older state, say 41 when 42 was asked, or one without a valid proof is no answer yet, and
    // polling goes on. A higher seq is accepted.
    if (!*state || (*state)->Seq < req.Seq || !protocol::Verify(cfg_.Secret, **state)) {
      return Check{};
    }
    answer = std::move(*state);
    return Check{.done = true};
  });
  auto ms = duration_cast<milliseconds>(steady_clock::now() - started).count();
  emit(Event{{"event", "refresh"}, {"ms", ms}});
  if (!waited) return waited;
  // A finished check leaves wait() before its own look at the status, so a stop in the answer
  // itself has to be caught here.
  if (answer->Status == "stopped") return Fail(Stop(RunState::Stopped));
  return keepState(*answer);
}

Status connection::keepState(const protocol::State& state) {
  if (f_ == nullptr) {
    st_ = state;
    return {};
  }
  // Compared before st_ is replaced, so a state from another vault never becomes the current one.
  if (state.SyncID != f_->SyncID) return Fail(Stop(RunState::OtherVault));
  st_ = state;
  // The exchange relies on these marks: a Collection once seen and now missing from the phone
  // counts as deleted there and is not created again.
  for (const auto& c : state.Collections) {
    if (ledger_ == nullptr || ledger_->Seen.contains(c.ID)) continue;
    if (auto ok = ledger_->AddSeen(c.ID); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
  }
  PhoneCache cache{phone_.value_or(protocol::PhoneInfo{}), state};
  if (auto ok = writeJSONFile(f_->StatePath("phone.json"), json::Json(cache)); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return {};
}

Status connection::wait(bool importing, const CheckFn& check) {
  auto deadline = steady_clock::now() + o_.Wait;
  bool isAway = false, paused = false, announced = false;
  nanoseconds quick = milliseconds(5);
  // Reports an absence once, however many rounds it lasts. Going away also clears announced, so an
  // import still running on return is announced afresh.
  auto goneAway = [&] {
    if (!isAway) emit(waiting("waiting_for_phone"));
    announced = announced && isAway;
    isAway = true;
  };
  for (;;) {
    auto checked = check();
    // When the check itself found the phone's side missing, a state file that is
    // still readable does not bring the phone back within the same round.
    bool checkAway = false;
    if (!checked) {
      // endWait sets err whenever gone is false, as long as it is given a failure, which makes the
      // dereference below valid.
      auto [err, gone] = endWait(checked.error());
      if (!gone) return Fail(*err);
      goneAway();
      checkAway = true;
    } else if (checked->done) {
      break;
    }
    if (checked && checked->extend) deadline = steady_clock::now() + o_.Wait;

    auto state = readState();
    if (!state) {
      auto [err, gone] = endWait(state.error());
      if (!gone) return Fail(*err);
      goneAway();
    } else if (*state) {
      const protocol::State& s = **state;
      // Tested ahead of the proof, so this status ends the wait whether or not the state verifies.
      if (s.Status == "unsupported_version") return Fail(Stop(RunState::UnsupportedVersion));
      if (protocol::State copy = s; protocol::Verify(cfg_.Secret, copy)) {
        if (s.Status == "stopped") return Fail(Stop(RunState::Stopped));
        // A paused phone counts as away, but the deadline does not apply while paused is set.
        if (s.Status == "paused") {
          goneAway();
          paused = true;
        } else if (!checkAway) {
          // Time spent paused is not charged: with a Wait of 60 s, a ten-minute pause is followed
          // by a full 60 s.
          if (paused) deadline = steady_clock::now() + o_.Wait;
          if (isAway) {
            emit(waiting("phone_back"));
            announced = false;
          }
          if (importing && !announced) {
            emit(waiting("phone_importing"));
            announced = true;
          }
          paused = false;
          isAway = false;
        }
      }
    }
    // Comes after this round's looks, so an answer that is already there wins over an expired
    // deadline.
    if (steady_clock::now() > deadline && !paused) return Fail(Stop(RunState::AppNotOpen));
    if (onPoll_) {
      if (auto ok = onPoll_(); !ok) return ok;
    }
    // The phone often answers within milliseconds: the first looks come
    // sooner (5, 10, 20 ms, …) and only then every Poll, which costs a few
    // extra looks per wait and saves most of a Poll on every answer.
    std::this_thread::sleep_for(std::min<nanoseconds>(o_.Poll, quick));
    quick = std::min<nanoseconds>(quick * 2, o_.Poll);  // capped: doubling on would overflow
  }
  // The check can succeed before the loop has noticed the return, so it is reported here and each
  // "waiting_for_phone" gets its "phone_back".
  if (isAway) {
    emit(waiting("phone_back"));
    announced = false;
  }
  if (importing && announced) emit(waiting("phone_imported"));
  return {};
}

// Sends a last signed request with the next seq and waits for no answer. A failed write is
// ignored, since the result is already decided.
void connection::end() {
  protocol::Request req;
  req.ComputerID = cfg_.ComputerID;
  req.Seq = ++seq_;
  req.End = true;
  protocol::Sign(cfg_.Secret, req);
  (void)protocol::WriteJSON(*t_, in("request.json"), json::Json(req));
}

// The order of the tests decides which state a failure gets when it matches several; whatever
// matches none becomes Error with its text.
void connection::finish(const std::optional<Error>& failure) {
  if (!failure) {
    res_.State = Word(RunState::Done);
  } else if (const Error& e = *failure; Is(e, ErrStopped)) {
    res_.State = Word(RunState::Stopped);
    res_.Error = e.Text();
  } else if (auto stopped = stopState(e)) {
    res_.State = Word(*stopped);
  } else if (Is(e, protocol::ErrUnsupportedVersion)) {
    res_.State = Word(RunState::UnsupportedVersion);
  } else if (Is(e, protocol::ErrPhoneAnswered)) {
    res_.State = Word(RunState::AppNotOpen);
    res_.Error = e.Text();
  } else if (Is(e, protocol::ErrConnectionLost)) {
    res_.State = Word(RunState::Disconnected);
    res_.Error = e.Text();
  } else if (Is(e, ErrDiskFull)) {
    res_.State = Word(RunState::PcNoSpace);
    res_.Error = e.Text();
    if (f_ != nullptr) res_.FreeBytes = freeBytes(f_->Root);
  } else {
    res_.State = Word(RunState::Error);
    res_.Error = e.Text();
  }
  // Only a completed handshake is ended, and before the result event goes out.
  if (connected_) end();
  Event ev{{"event", "result"}};
  ev["result"] = res_;
  emit(ev);
}

bool away(const Error& failure) {
  // Local failures are ruled out first: a file missing on the computer could match ErrNotFound too
  // and would pass for an absent phone.
  if (Is(failure, ErrLocal)) return false;
  return Is(failure, protocol::ErrPhoneAnswered) || Is(failure, ErrNotFound);
}

// Stops and local failures keep their meaning; everything else that reaches this point is taken as
// a lost link.
Error cable(Error failure) {
  if (Is(failure, ErrStopped) || Is(failure, ErrLocal)) return failure;
  return Stop(RunState::Disconnected);
}

std::pair<std::optional<Error>, bool> endWait(const std::optional<Error>& failure) {
  if (!failure) return {std::nullopt, false};
  // Version trouble is singled out before cable() could turn it into Disconnected.
  if (Is(*failure, protocol::ErrUnsupportedVersion)) return {*failure, false};
  if (away(*failure)) return {std::nullopt, true};
  return {cable(*failure), false};
}

}  // namespace cvn::sync::detail
