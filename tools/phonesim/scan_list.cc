// SPDX-License-Identifier: LicenseRef-proprietary
// The scan list: a request with "scan" set is answered with "scan.json", the
// vault's items sealed under the key of this computer and this request.
#include <algorithm>
#include <cstdio>

#include "base/io.h"
#include "base/json.h"
#include "base/try.h"
#include "phonesim/sim.h"
#include "platform/memory.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/gcm.h"
#include "protocol/scan.h"

namespace cvn::phonesim {
namespace {

// Identifiers in UUID form without the random source: many of them fast.
std::string countedID(int64_t n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                static_cast<unsigned long long>(n));
  return id;
}

// Spoils the list as the fault says; false for a fault of another kind.
bool spoil(const std::string& fault, std::vector<protocol::ScanItem>& items) {
  if (fault == "too_many") {
    while (static_cast<int64_t>(items.size()) <= protocol::kMaxScanItems) {
      items.push_back({countedID(static_cast<int64_t>(items.size())), {}, "x", 0, false, ""});
    }
    return true;
  }
  if (items.empty()) items.push_back({countedID(0), {}, "x", 1, false, ""});
  protocol::ScanItem& first = items.front();
  if (fault == "repeat_id") {
    items.push_back(first);
  } else if (fault == "bad_collection") {
    first.CollectionID = {"not-a-collection"};
  } else if (fault == "bad_name") {
    first.Name = "a/b";
  } else if (fault == "bad_size") {
    first.Size = protocol::kMaxScanItemSize + 1;
  } else if (fault == "bad_sha") {
    first.SHA256 = std::string(63, 'a');
  } else {
    return false;
  }
  return true;
}

// The items as one JSON array, encoded one item at a time: the same text as
// the whole array encoded at once, without a document of 100,000 objects.
std::string listText(const std::vector<protocol::ScanItem>& items) {
  std::string out;
  // Room for items of some 200 bytes each, made once.
  out.reserve(items.size() * 256 + 2);
  platform::PreferHugePages(out.data(), out.capacity());
  out += '[';
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += json::Line(json::Json(item));
  }
  out += ']';
  return out;
}

// The stored record with its box. Base64 is written into JSON as it
// stands, so the record is encoded with an empty box and the box set in:
// the same text, without passing tens of MB through the encoder's escaping.
Result<std::string> withBox(protocol::Scan scan, const std::string& box) {
  scan.Box.clear();
  const std::string record = json::Stored(json::Json(scan));
  constexpr std::string_view kEmpty = R"("box": "")";
  const size_t at = record.find(kEmpty);
  if (at == std::string::npos) return Fail("write the scan list: the box's place is not found");
  const size_t split = at + kEmpty.size() - 1;
  std::string text;
  text.reserve(record.size() + box.size());
  platform::PreferHugePages(text.data(), text.capacity());
  text.append(record, 0, split).append(box).append(record, split);
  return text;
}

}  // namespace

Status Sim::writeScan(const Computer& c, int64_t seq) {
  const std::string path = protocol::ScanName(c.ID);
  const std::string& fault = faults_.BadScan;
  if (fault == "no_file") return link_.RemoveAll(path);

  std::vector<protocol::ScanItem> items;
  items.reserve(v_.Items.size());
  for (const Item& item : v_.Items) {
    protocol::ScanItem s;
    s.ID = item.ID;
    s.CollectionID = item.CollectionID;
    s.Name = item.Files.empty() ? "" : item.Files.front().Name;
    s.Size = item.bytes();
    s.Sent = item.Holders.contains(c.ID);
    // One content hash only where the item is one file.
    if (item.Files.size() == 1) s.SHA256 = item.Files.front().SHA256;
    items.push_back(std::move(s));
  }
  // Faults of the seal and the frame; the others spoil the items.
  constexpr std::string_view kSealFaults[] = {"",          "flip",      "wrong_key",
                                              "wrong_seq", "short_box", "no_list"};
  if (std::ranges::find(kSealFaults, fault) == std::end(kSealFaults) && !spoil(fault, items)) {
    return Fail("unknown scan fault \"" + fault + "\"");
  }

  protocol::Scan scan;
  scan.ComputerID = c.ID;
  scan.SyncID = v_.SyncID;
  scan.Seq = fault == "wrong_seq" ? seq - 1 : seq;
  const std::string secret = fault == "wrong_key" ? key(c) + "-another" : key(c);
  auto gcm = TRY(protocol::GCM::New(protocol::ScanKey(secret, c.ID, scan.SyncID, scan.Seq)));
  const std::string plain = fault == "no_list" ? "null" : listText(items);
  std::string sealed = TRY(gcm.Seal(plain, ""));
  if (fault == "flip") sealed[sealed.size() / 2] ^= 0x01;
  if (fault == "short_box") sealed.resize(protocol::kGCMNonceSize + protocol::kGCMTagSize - 1);
  StringReader text(TRY(withBox(scan, protocol::Base64(sealed))));
  return protocol::WriteFile(link_, path, text);
}

}  // namespace cvn::phonesim
