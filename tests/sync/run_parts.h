// SPDX-License-Identifier: LicenseRef-proprietary
// The parts of a run over a Computer folder, for tests that drive one part
// directly: the connection, the ledger, the tree and the Collections
// exchange, with the phone's state taken as a run takes it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/envelope.h"
#include "protocol/state.h"
#include "sync/connection.h"
#include "sync/exchange.h"

namespace cvn::sync {

struct RunParts {
  // collections, when given, are the phone's: it answers the first request
  // with a signed state that holds them.
  RunParts(const folder::Config& cfg, folder::Folder& folder, const Options& opts,
           std::optional<std::vector<protocol::PhoneCollection>> collections)
      : c(cfg, &folder, opts), ledger(folder::OpenLedger(folder.Root).value()) {
    c.keepSeenIn(&ledger);
    if (collections) {
      protocol::State st;
      st.ComputerID = cfg.ComputerID;
      st.SyncID = folder.SyncID;
      st.Seq = 1;
      st.Status = "ready";
      st.Collections = std::move(*collections);
      protocol::Sign(cfg.Secret, st);
      EXPECT_TRUE(protocol::WriteJSON(c.link(), c.in("state.json"), json::Json(st)));
      EXPECT_TRUE(c.refresh());
    }
    auto loaded = detail::loadTree(c, ledger);
    EXPECT_TRUE(loaded);
    if (loaded) tree = std::move(*loaded);
  }

  detail::connection c;
  folder::Ledger ledger;
  folder::Tree tree;
  detail::exchange collections{c, tree, ledger};
};

}  // namespace cvn::sync
