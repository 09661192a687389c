// SPDX-License-Identifier: LicenseRef-proprietary
// A whole run against a folder that plays the phone: the simulator for whole
// exchanges, hand-written files where a precise phone behaviour matters.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "sync/connection.h"
#include "sync/sync.h"
#include "testing/temp_dir.h"

namespace cvn::sync {

using namespace cvn::folder;

using namespace std::chrono_literals;

// A Computer folder, a home and a phone folder, with a run's options and its events.
class SyncFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(platform::MkdirAll(phoneDir()));
    ASSERT_TRUE(platform::MkdirAll(computer()));
    cfg = LoadConfig(dir / "home").value();
    folder = OpenFolder(computer()).value();
    link = std::make_shared<links::Dir>(phoneDir());
    opts.Transport = link;
    opts.Wait = kDefaultWait;
    opts.Poll = 5ms;
    opts.ComputerName = "test-pc";
    opts.Emit = [this](const Event& e) {
      std::lock_guard g(mu);
      events.push_back(e);
    };
  }
  void TearDown() override { stopPhone(); }
  static constexpr std::chrono::milliseconds kDefaultWait{400};

  std::string phoneDir() const { return dir / "phone"; }
  std::string computer() const { return dir / "computer"; }
  std::string area() const { return "Sync/" + cfg.ComputerID; }

  // Plays the phone with the simulator on its own task until the test ends.
  // The simulator answers on a task of its own, late on a busy machine: a run
  // waits 5 s for it unless the test has set a wait of its own.
  phonesim::Sim& startSim(phonesim::Options so = {}) {
    if (opts.Wait == kDefaultWait) opts.Wait = 5s;
    so.StateDir = dir / "sim";
    sim = phonesim::Sim::Open(phoneDir(), so).value();
    phoneTask = std::thread([this] {
      sim->Serve(
          std::chrono::milliseconds(3), [this] { return !stopping.load(); }, [](const Error&) {});
    });
    return *sim;
  }
  // Plays the phone with a hand-written reaction, run every few milliseconds.
  void startScript(std::function<void()> step) {
    phoneTask = std::thread([this, step] {
      while (!stopping.load()) {
        step();
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  // Starts the next case of a table afresh: no phone task, no events, the
  // phone's Sync area and the simulator's memory gone.
  void nextCase() {
    TearDown();
    stopping = false;
    events.clear();
    SetUp();
    (void)platform::RemoveAll(dir / "sim");
    (void)platform::RemoveAll(phoneDir() + "/Sync");
  }
  void stopPhone() {
    stopping = true;
    if (phoneTask.joinable()) phoneTask.join();
  }

  int count(const std::string& kind, const std::string& state = "") {
    std::lock_guard g(mu);
    int n = 0;
    for (const auto& e : events) {
      if (e["event"] == kind && (state.empty() || e.Value("state", "") == state)) n++;
    }
    return n;
  }

  // Writes a signed message of the phone into the Sync area.
  template <typename M>
  void phoneWrites(const std::string& name, M m, bool sign = true) {
    if (sign) protocol::Sign(cfg.Secret, m);
    ASSERT_TRUE(protocol::WriteJSON(*link, area() + "/" + name, json::Json(m)));
  }
  protocol::State state(int64_t seq, const std::string& status) {
    protocol::State s;
    s.ComputerID = cfg.ComputerID;
    s.SyncID = "vault-1";
    s.Seq = seq;
    s.Status = status;
    return s;
  }
  // A reply to the hello on the phone, when it is one not answered yet (last
  // remembers the nonce answered).
  std::optional<protocol::Reply> newHello(std::string& last) {
    auto h = readHello();
    if (!h || h->Nonce == last) return std::nullopt;
    last = h->Nonce;
    protocol::Reply r;
    r.ComputerID = cfg.ComputerID;
    r.Nonce = h->Nonce;
    return r;
  }
  std::optional<protocol::Hello> readHello() {
    protocol::Hello h;
    auto found = protocol::ReadJSON(*link, area() + "/hello.json", h);
    if (!found || !*found) return std::nullopt;
    return h;
  }
  // Answers every hello "allowed" with a proof, as an approved phone does.
  void allowEveryHello(int64_t seq = 7) {
    std::string last;
    startScript([this, seq, last]() mutable {
      auto h = readHello();
      if (!h || h->Nonce == last) return;
      last = h->Nonce;
      protocol::Reply r;
      r.ComputerID = cfg.ComputerID;
      r.Nonce = h->Nonce;
      r.Status = protocol::kAllowed;
      r.SyncID = "vault-1";
      r.Seq = seq;
      phoneWrites("reply.json", r);
    });
  }

  // A hand-written phone: approves, answers every request with a ready state
  // of the given free space, and hands every new manifested batch to onBatch.
  void playPhone(int64_t free,
                 std::function<void(const std::string& dir, const protocol::InManifest&)> onBatch) {
    auto handled = std::make_shared<std::set<std::string>>();
    auto last = std::make_shared<std::string>();
    auto answered = std::make_shared<int64_t>(-1);
    startScript([=, this] {
      if (auto r = newHello(*last)) {
        r->Status = protocol::kAllowed;
        r->SyncID = "vault-1";
        phoneWrites("reply.json", *r);
      }
      protocol::Request req;
      auto found = protocol::ReadJSON(*link, area() + "/request.json", req);
      if (found && *found && req.Seq != *answered && !req.End) {
        *answered = req.Seq;
        auto st = state(req.Seq, "ready");
        st.FreeBytes = free;
        phoneWrites("state.json", st);
      }
      auto batches = link->List(area() + "/in");
      if (!batches) return;
      for (const auto& b : *batches) {
        std::string bdir = area() + "/in/" + b.Name;
        protocol::InManifest m;
        if (handled->contains(b.Name)) continue;
        auto got = protocol::ReadJSON(*link, bdir + "/manifest.json", m);
        if (!got || !*got) continue;
        handled->insert(b.Name);
        onBatch(bdir, m);
      }
    });
  }
  // Writes a signed acknowledgement into a batch folder.
  void ackBatch(const std::string& bdir, const std::string& batchId,
                std::vector<protocol::InAckFile> files, bool complete = true) {
    protocol::InAck ack;
    ack.BatchID = batchId;
    ack.Complete = complete;
    ack.Files = std::move(files);
    protocol::Sign(cfg.Secret, ack);
    ASSERT_TRUE(protocol::WriteJSON(*link, bdir + "/ack.json", json::Json(ack)));
  }
  // Picks the Computer folder's top level so its files go to the phone.
  void pickRoot() {
    folder.Picks["."] = true;
    ASSERT_TRUE(folder.Save());
  }

  testing::TempDir dir;
  Config cfg;
  Folder folder;
  protocol::TransportPtr link;
  Options opts;
  std::mutex mu;
  std::vector<Event> events;
  std::unique_ptr<phonesim::Sim> sim;
  std::thread phoneTask;
  std::atomic<bool> stopping{false};
};

}  // namespace cvn::sync
