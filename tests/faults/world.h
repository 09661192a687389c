// SPDX-License-Identifier: LicenseRef-proprietary
// The small worlds the fault loops run in: a home, a Computer folder, a
// phone folder played by the simulator and a Backup folder, all under one
// root that is copied afresh for every run; and the views of each side that
// two runs are compared by.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "links/dir/dir.h"
#include "phonesim/sim.h"
#include "protocol/transport.h"
#include "sync/sync.h"

namespace cvn::faultloop {

// Copies the folder tree from into to (made), keeping bytes, modes and times.
void CopyTree(const std::string& from, const std::string& to);

// The phone's link for a run. The simulator takes one step before every look
// at the phone's files, on the run's own task: the phone answers at once, and
// the calls of a run come in the same order every time. The simulator's own
// calls are the phone's, never counted or failed.
class SteppedLink : public protocol::Transport {
 public:
  SteppedLink(const std::string& root, phonesim::Sim& sim, std::mutex& mu)
      : dir_(root), sim_(sim), mu_(mu) {}

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override {
    return dir_.Create(path);
  }
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  Status RemoveAll(const std::string& path) override { return dir_.RemoveAll(path); }
  Status Rename(const std::string& from, const std::string& to) override {
    return dir_.Rename(from, to);
  }
  protocol::Abilities Can() const override { return dir_.Can(); }

 private:
  void step();

  links::Dir dir_;
  phonesim::Sim& sim_;
  std::mutex& mu_;  // one simulator, possibly two runs
};

// The simulator's settings in every world: acknowledgements when a batch is
// done (never after a time), small Backup pieces.
phonesim::Options SimOptions(const std::string& root);

// One computer of a world: its home and its Computer folder.
struct Computer {
  std::string Home;
  std::string Root;
};

// A world's paths under its root.
struct Paths {
  std::string Root;
  std::string Phone() const { return Root + "/phone"; }
  std::string SimState() const { return Root + "/sim"; }
  std::string Backups() const { return Root + "/backups"; }
  Computer First() const { return {Root + "/home", Root + "/computer"}; }
  Computer Second() const { return {Root + "/home2", Root + "/computer2"}; }
};

// A world opened for runs: the simulator on its phone folder and the link.
struct Opened {
  std::unique_ptr<phonesim::Sim> Sim;
  std::mutex Mu;
  std::shared_ptr<SteppedLink> Link;
  explicit Opened(const Paths& p);
};

// Options of one Sync both ways over the link, its events kept in events.
sync::Options SyncOptions(const std::shared_ptr<SteppedLink>& link,
                          std::vector<sync::Event>& events, std::mutex& mu);

// One full Sync of the computer over the world's link.
sync::RunResult SyncOnce(Opened& w, const Computer& c, std::vector<sync::Event>& events);

// The Computer folder as two runs can compare it: every file outside .cvn
// (temporary ".cvpart" names left out) with its bytes, and every Collection's
// metadata without its identity and times.
using View = std::map<std::string, std::string>;
View ComputerView(const std::string& root);
// The phone as two runs can compare it: its Collections by path with their
// look, and its items by Collection path, name and content.
View PhoneView(const phonesim::Vault& v);
// What differs between two views, for a report; empty when they are equal.
std::string Difference(const View& want, const View& got);

// Problems with the vault: an item file whose stored bytes are missing or
// not the ones recorded (partial), a content held twice.
std::vector<std::string> VaultProblems(const phonesim::Sim& sim);

// Random bytes that begin like no known file type (no content check applies).
std::string Bytes(size_t n, uint32_t seed);

}  // namespace cvn::faultloop
