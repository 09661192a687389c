// SPDX-License-Identifier: LicenseRef-proprietary
// The Collections exchange between the Computer folder and the phone: every
// folder gets an identity, the newer rename or style wins on either side,
// Collections that exist only on the phone become folders, and the computer's
// changes go out as Collection operations. Nothing is ever deleted here.
#pragma once

#include <string>
#include <vector>

#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/messages.h"
#include "protocol/state.h"
#include "sync/connection.h"

namespace cvn::sync::detail {

// The way from a phone Collection to the Computer folder: the nearest folder
// the computer has on the Collection's parent chain (the top level when none
// is), and the phone's Collections below it that have no folder yet,
// outermost first. A cycle among the phone's parents ends at the top level.
struct phoneChain {
  folder::Dir* parent = nullptr;
  std::vector<const protocol::PhoneCollection*> missing;
};
phoneChain chainTo(folder::Tree& tree, const protocol::State* state, const std::string& id);

class exchange {
 public:
  exchange(connection& c, folder::Tree& tree, folder::Ledger& ledger)
      : c_(c), tree_(tree), ledger_(ledger) {}

  // Gives every folder a Collection identity and records where each is.
  Status assignIDs();
  // Takes the phone's newer names and styles and makes its new Collections.
  Status applyPhoneTree();
  // The computer's Collection changes for the phone.
  cvn::Result<std::vector<protocol::CollectionOp>> ops();
  // Forgets the lock requests the phone has carried out.
  Status dropLockMarks();
  // The local folder for a phone Collection, made (with its parents) when missing.
  cvn::Result<folder::Dir*> folderIn(const std::string& id);

 private:
  // Makes the folder of one phone Collection in parent, with its metadata.
  cvn::Result<folder::Dir*> makeFolder(folder::Dir& parent, const protocol::PhoneCollection& phone);
  // Takes the phone's newer name and style for a folder.
  Status restyle(folder::Dir& dir, const protocol::PhoneCollection& phone);
  // Gives a folder a fresh Collection identifier.
  Status newID(folder::Dir& dir);

  connection& c_;
  folder::Tree& tree_;
  folder::Ledger& ledger_;
};

}  // namespace cvn::sync::detail
