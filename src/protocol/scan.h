// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's scan list: "scan.json" in the Sync area holds the vault's item
// list sealed under a key that only this computer and the phone can derive
// from the computer's secret. Reading checks everything before any of it is
// used; a list that cannot be believed fails with ErrScanRejected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "protocol/gcm.h"
#include "protocol/messages.h"
#include "protocol/null.h"
#include "protocol/transport.h"

namespace cvn::protocol {

// Every failure of the list's content wraps this.
inline constexpr Sentinel ErrScanRejected{"scan_rejected"};

// The label that opens the key derivation, shared with the phone app.
inline constexpr std::string_view kScanLabel = "cvn-scan";
// "scan.json" may hold at most this many bytes, its list this many items.
inline constexpr int64_t kMaxScanBytes = 314'572'800;
inline constexpr int64_t kMaxScanItems = 500'000;
// An item's size is at most 1 TiB.
inline constexpr int64_t kMaxScanItemSize = 1'099'511'627'776;

// One item of the phone's vault.
struct ScanItem {
  std::string ID;     // UUID text form
  Null CollectionID;  // null for items outside Collections
  std::string Name;
  int64_t Size = 0;   // total bytes
  bool Sent = false;  // the phone marks it as already on a computer
  std::string SHA256;
  bool operator==(const ScanItem&) const = default;

  template <typename Self, typename Visit>
  static void Fields(Self& self, Visit&& visit) {
    visit("id", self.ID, json::kAlways);
    visit("collectionId", self.CollectionID, json::kAlways);
    visit("name", self.Name, json::kAlways);
    visit("size", self.Size, json::kAlways);
    visit("sent", self.Sent, json::kAlways);
    visit("sha256", self.SHA256, json::kOmitEmpty);
  }
};

// "Sync/<computer id>/scan.json".
std::string ScanName(const std::string& computerId);
// HMAC-SHA-256 keyed with the secret's text over the label, the computer
// identifier, the Sync identifier and seq in decimal, one per line: 32 bytes.
std::string ScanKey(const std::string& secret, const std::string& computerId,
                    const std::string& syncId, int64_t seq);

// The list the phone wrote for the request numbered seq, checked item by item.
// A missing, foreign, oversized, unopenable or malformed list fails with
// ErrScanRejected; failing to open or read the file otherwise is the link's failure.
Result<std::vector<ScanItem>> ReadScan(Transport& link, const std::string& secret,
                                       const std::string& computerId, const std::string& syncId,
                                       int64_t seq);

namespace detail {
// The cipher of a scan list under its key.
Result<GCM> scanGCM(std::string_view key);
// A "scan.json" record read from its text. The box, most of the text, is
// base64, which JSON holds without escapes: it is normally cut out and the
// rest read alone, the record's Box left empty and BoxAt saying where the
// box lies in the text. Otherwise, or when whole is set, the text is read
// whole. Either way the record reads as reading the whole text would read it.
struct ScanRecord {
  Scan Record;
  std::optional<std::pair<size_t, size_t>> BoxAt;  // offset and length in the text
  std::string_view Box(std::string_view text) const {
    return BoxAt ? text.substr(BoxAt->first, BoxAt->second) : std::string_view(Record.Box);
  }
};
// Fails with the reason the record cannot be read.
Result<ScanRecord> readScanRecord(std::string_view text, bool whole = false);
// Whether every item can be believed: ids in UUID form and unique, valid
// names, sizes within 0 to 1 TiB, hashes of 32 bytes in hexadecimal.
Status checkScanItems(const std::vector<ScanItem>& list);
}  // namespace detail

}  // namespace cvn::protocol
