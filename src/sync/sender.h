// SPDX-License-Identifier: LicenseRef-proprietary
// Sending to the phone: numbered batches of files under "in", each closed by
// a signed manifest and answered by the phone's acknowledgement.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "folder/ledger.h"
#include "folder/plan.h"
#include "folder/tree.h"
#include "protocol/transport.h"
#include "sync/connection.h"

namespace cvn::sync::detail {

// How many files from the front of a queue of these sizes go into the next
// batch, beside inFlight bytes whose largest file is inFlightLargest.
size_t batchCount(const std::vector<int64_t>& sizes, int64_t inFlight, int64_t inFlightLargest,
                  int64_t room, int64_t batchBytes);

class sender {
 public:
  sender(connection& c, folder::Tree& tree, folder::Ledger& ledger)
      : c_(c), tree_(tree), ledger_(ledger) {}
  ~sender() { closeLinks(); }
  sender(const sender&) = delete;
  sender& operator=(const sender&) = delete;

  // Sends every picked file the phone lacks, batch by batch; with a link that
  // opens more links, over several at once.
  Status sendAll();
  // Finishes the batches an earlier run left on the phone and removes the
  // ones it never finished writing.
  Status resume();
  // The files still to send, without those the phone refused or took in this
  // run and those of locked Collections.
  std::vector<folder::detail::pendingFile> sendQueue() const;
  // The locked Collections whose PIN the run waits for.
  std::vector<std::string> pins(const folder::Plan& plan) const;
  // Closes the extra links opened for parallel sending.
  void closeLinks();

 private:
  friend struct batches;
  connection& c_;
  folder::Tree& tree_;
  folder::Ledger& ledger_;
  std::set<std::string> failed_, sent_;  // SHA-256 texts answered in this run
  int64_t lastBatch_ = 0;                // the time part of the last batch id
  std::vector<protocol::TransportPtr> more_;
  // A file answered "waiting_for_pin" is reported once per batch file.
  std::set<std::string> announcedPin_;
};

}  // namespace cvn::sync::detail
