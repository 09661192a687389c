// SPDX-License-Identifier: LicenseRef-proprietary
// A phone over MTP played by a local folder: each folder at the top is one
// storage, object ids are handed out as the link lists, and faults come on
// demand. Several connections to one FakeMtp share its ids and counters.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cable/cable.h"
#include "links/mtp/conn.h"

namespace cvn::testing {

class FakeMtp : public std::enable_shared_from_this<FakeMtp> {
 public:
  // root holds one folder per storage, in name order ("Internal storage", ...).
  // On a cable, every object operation waits its round trip and every byte
  // of a file or a listing the cable's rate.
  static std::shared_ptr<FakeMtp> Make(std::string root, cable::Spec cable = {});

  std::unique_ptr<links::mtp::detail::conn> Connect();
  // Unplugged and plugged in again: every id handed out so far is stale.
  void Replug();

  std::string Root() const { return root_; }
  // The folder a storage's relative path stands for.
  std::string Local(const std::string& rel) const { return root_ + "/" + rel; }

  // Faults, set before or between operations.
  std::atomic<bool> Locked{false};  // no storages shown
  // Listing the object at this path (relative to root) fails.
  std::function<bool(const std::string& rel)> FailList;
  // A write stream fails once this many bytes of one file went through; -1 never.
  std::atomic<int64_t> StopWritesAfter{-1};
  // Writing the file at this local path fails at its first byte.
  std::function<bool(const std::string& local)> FailWrite;
  std::atomic<bool> RefuseRename{false};
  std::atomic<int64_t> Capacity{64'000'000'000};

  // Counters.
  std::atomic<int64_t> Listings{0};  // children calls
  std::atomic<int64_t> Creates{0};

  // Internals shared with its connections.
  Result<std::string> pathOf(const std::string& id);
  std::string idOf(const std::string& rel);
  void forget(const std::string& rel);
  void moved(const std::string& from, const std::string& to);
  std::string pending();
  cable::Cable& line() { return cable_; }

 private:
  FakeMtp(std::string root, cable::Spec cable) : root_(std::move(root)), cable_(cable) {}
  std::string root_;
  cable::Cable cable_;
  std::mutex mu_;
  int generation_ = 1;
  int64_t next_ = 1;
  std::map<std::string, std::string> paths_;  // id -> rel
  std::map<std::string, std::string> ids_;    // rel -> id
};

}  // namespace cvn::testing
