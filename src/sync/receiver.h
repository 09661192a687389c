// SPDX-License-Identifier: LicenseRef-proprietary
// Receiving the items the phone offers: batches under "out", each item copied
// into its folder under a fresh ".cvpart" name while its size and SHA-256 are
// checked, placed without replacing a file, recorded, and the batch answered
// with a signed acknowledgement once the items and the ledger are on the disk.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "folder/digest.h"
#include "folder/hash.h"
#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/messages.h"
#include "sync/connection.h"
#include "sync/exchange.h"
#include "sync/prefetch.h"

namespace cvn::sync::detail {

// Whether an offered item can be taken at all: a six-digit file, a valid
// name, an identifier, a size and a SHA-256. The others are "invalid".
bool validItem(const protocol::OutItem& item);

// The local name of a part of an item in folder, whose entries are names
// (case-folded): the first number at which no part of the item (parts, this
// one among them) meets a name held by anything but that part's own content,
// so that the parts of one item share their number.
std::string itemPartName(const folder::Dir& folder, const std::unordered_set<std::string>& names,
                         const std::vector<const protocol::OutItem*>& parts,
                         const protocol::OutItem& item);

class receiver {
 public:
  receiver(connection& c, folder::Tree& tree, folder::Ledger& ledger, exchange& collections)
      : c_(c), tree_(tree), ledger_(ledger), collections_(collections) {}
  ~receiver() { closeLinks(); }
  receiver(const receiver&) = delete;
  receiver& operator=(const receiver&) = delete;

  // Takes every batch the phone offers, asking for more until it has none.
  Status pullAll();

  // A batch the phone offers: its folder in the Sync area and its manifest.
  struct offer {
    std::string dir;
    protocol::OutManifest manifest;
  };
  // The first batch under "out" without an acknowledgement; none when there is none.
  cvn::Result<std::optional<offer>> outBatch();
  // Takes every item of one batch, then flushes the ledger and acknowledges the batch.
  Status pull(const std::string& dir, const protocol::OutManifest& manifest);

  struct copied {
    int64_t bytes = 0;
    folder::Digest sha256;
  };
  // Copies a phone file into a new local file, counting and hashing on the way.
  // At most limit + 1 bytes are copied: a phone that sends more than it
  // announced cannot fill the computer's disk.
  cvn::Result<copied> copyIn(const std::string& phonePath, const std::string& localPath,
                             int64_t limit);
  // Puts the temporary file under a free name of the folder without ever
  // replacing a file. The folder's names are read once per batch.
  cvn::Result<std::string> place(const std::string& temporary, const std::string& local,
                                 const std::string& name);

 private:
  // The answer for one item in the acknowledgement: "saved", "have" or "failed" with a reason.
  struct itemAnswer {
    std::string status;
    std::string reason;
  };
  using siblings = std::vector<const protocol::OutItem*>;
  cvn::Result<itemAnswer> pullItem(const std::string& dir, const siblings& parts,
                                   const protocol::OutItem& item);
  // The case-folded names in a local folder, read once per batch and kept up
  // to date with the files the batch places (reading the folder per item
  // would make a large batch quadratic).
  std::unordered_set<std::string>& namesOf(const std::string& local);
  std::string partName(const folder::Dir& folder, const std::string& local, const siblings& parts,
                       const protocol::OutItem& item);
  itemAnswer ioFailed(const Error& failure, const protocol::OutItem& item);
  // Starts reading the batch's small files ahead over extra links, on a link
  // that allows more than one; nothing else.
  void readAhead(const std::string& dir, const protocol::OutManifest& manifest);
  // A phone file's bytes: those read ahead, else through the run's link.
  cvn::Result<std::unique_ptr<Reader>> openItem(const std::string& phonePath);
  void closeLinks();

  connection& c_;
  folder::Tree& tree_;
  folder::Ledger& ledger_;
  exchange& collections_;
  std::set<std::string> pulled_;              // item ids answered in this run
  std::unique_ptr<folder::HashPipe> hasher_;  // made by the first copy, kept for the next ones
  std::unordered_map<std::string, std::unordered_set<std::string>> namesIn_;  // per batch
  std::vector<protocol::TransportPtr> more_;         // the links that read ahead, kept for the run
  std::unique_ptr<prefetcher> ahead_;                // per batch
  std::unordered_map<std::string, size_t> aheadOf_;  // phone path -> its file in ahead_
};

}  // namespace cvn::sync::detail
