// SPDX-License-Identifier: LicenseRef-proprietary
// The phone scan: a read-only comparison of the phone's vault, as its sealed
// item list tells it, with the Computer folder, Collection by Collection. The
// last report per Computer folder is kept in the home folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "folder/config.h"
#include "folder/digest.h"
#include "folder/folder.h"
#include "folder/ledger.h"
#include "folder/tree.h"
#include "protocol/scan.h"
#include "protocol/state.h"
#include "sync/sync.h"

namespace cvn::sync {

struct ScanCounts {
  int64_t Down = 0;    // "down": only on the phone; would come to the computer
  int64_t Up = 0;      // "up": would go to the phone
  int64_t Gone = 0;    // "gone": crossed once, the computer no longer has it
  int64_t Same = 0;    // "same": on both sides
  int64_t Forgot = 0;  // "forgot": the computer has it, the phone does not mark it sent
  int64_t Only = 0;    // "only": only on the computer, not to be sent
  ScanCounts& operator+=(const ScanCounts& o);
  bool operator==(const ScanCounts&) const = default;
};
void to_json(json::Json& j, const ScanCounts& c);
void from_json(const json::Json& j, ScanCounts& c);

// One Collection, one folder without Collection identity, or the top level.
struct ScanRow : ScanCounts {
  std::string ID;       // "id": a Collection id, "folder:" + rel, or "" for the top level
  std::string Name;     // "name": the Collection's path of names on the phone, or the rel
  bool Locked = false;  // "locked"
  bool Closed = false;  // "closed": locked and not open
  bool operator==(const ScanRow&) const = default;
};
void to_json(json::Json& j, const ScanRow& r);
void from_json(const json::Json& j, ScanRow& r);

struct ScanReport {
  std::vector<ScanRow> Rows;  // "rows"
  ScanCounts Total;           // "total": the sums over all rows
  bool operator==(const ScanReport&) const = default;
};
void to_json(json::Json& j, const ScanReport& r);
void from_json(const json::Json& j, ScanReport& r);

// How one scan ended.
struct ScanResult {
  std::string State;                 // "state": a run state's word
  std::string Error;                 // "error", omitted when empty
  std::optional<ScanReport> Report;  // "report", omitted when absent
};
void to_json(json::Json& j, const ScanResult& r);

// Compares the phone's list with the Computer folder under the folder's
// lock. Neither the folder's files nor its ledger change.
ScanResult ScanPhone(const folder::Config& cfg, const folder::Folder& folder, const Options& opts);

// Keeps the report of a scan made at (Unix milliseconds) of the folder at root.
Status SaveScan(const std::string& home, const std::string& root, int64_t at,
                const ScanReport& report);
// The kept report of the folder at root and its time; (0, none) when there is
// none that can be believed.
std::pair<int64_t, std::optional<ScanReport>> LoadScan(const std::string& home,
                                                       const std::string& root);

namespace detail {
class connection;

// The ledger's knowledge of one phone item: the bytes of its parts recorded
// as synced and their contents.
struct crossedItem {
  int64_t size = 0;
  std::vector<folder::Digest> shas;
};
using contentSizes = std::unordered_map<folder::Digest, int64_t, folder::DigestHash>;

// Asks the phone for its list: the vault must be the folder's (when it has
// one) and the app able to make lists. A rejected list ends the run as
// "scan_rejected" with the reason in the result's error.
cvn::Result<std::vector<protocol::ScanItem>> scanList(connection& c, const std::string& syncId);
// The report of the list against the hashed tree and the ledger.
ScanReport compareScan(folder::Tree& tree, const folder::Folder& folder,
                       const folder::Ledger& ledger, const protocol::State* state,
                       const std::vector<protocol::ScanItem>& list);
// Counts one phone item into counts; crossed is its ledger entry, if any,
// and here the contents of the Computer folder with their sizes.
void countItem(ScanCounts& counts, const protocol::ScanItem& item, const crossedItem* crossed,
               const contentSizes& here);
// "scan-", 16 hexadecimal characters of the root's SHA-256, ".json" in home.
std::string savedScanFile(const std::string& home, const std::string& root);
}  // namespace detail

}  // namespace cvn::sync
