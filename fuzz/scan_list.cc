// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's scan list read by ReadScan from a link held in memory. The first
// input byte picks what the rest is: 0 "scan.json" itself; 1 the list the box
// seals (sealed and wrapped here with the right key, so the fuzzer reaches
// the list reader); 2 the box's bytes. Besides not crashing, checks that
//   - every failure is a rejection (the link itself never fails here);
//   - a list that reads passes the item checks;
//   - the list reader reads exactly what decoding the list as a document and
//     checking its items reads: the same items, or a failure on both sides;
//   - "scan.json" read around its box in place reads as when read whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json.h"
#include "protocol/backup.h"
#include "protocol/gcm.h"
#include "protocol/messages.h"
#include "protocol/scan.h"
#include "scratch.h"

namespace {

using cvn::fuzz::Broken;
namespace protocol = cvn::protocol;
namespace json = cvn::json;

constexpr const char* kSecret = "fuzz-secret-fuzz-secret-fuzz-secret-fuzz-se";
constexpr const char* kComputer = "3f0c9a52-7a1e-4d1b-9c39-0b6f1c2d4e5a";
constexpr const char* kVault = "0b1c2d3e-4f50-4617-8283-949596979899";
constexpr int64_t kSeq = 12;

// A phone whose only file is scan.json, kept in memory.
class memoryLink : public protocol::Transport {
 public:
  std::string file;
  cvn::Result<std::unique_ptr<cvn::Writer>> Create(const std::string&) override {
    return cvn::Fail(cvn::ErrUnsupported);
  }
  cvn::Result<std::vector<protocol::Entry>> List(const std::string&) override {
    return cvn::Fail(cvn::ErrUnsupported);
  }
  cvn::Result<std::unique_ptr<cvn::Reader>> Open(const std::string& path) override {
    if (path != protocol::ScanName(kComputer)) return cvn::Fail(cvn::ErrNotFound);
    return std::unique_ptr<cvn::Reader>(std::make_unique<cvn::StringReader>(file));
  }
  cvn::Status RemoveAll(const std::string&) override { return cvn::Fail(cvn::ErrUnsupported); }
  cvn::Status Rename(const std::string&, const std::string&) override {
    return cvn::Fail(cvn::ErrUnsupported);
  }
};

std::string envelope(const std::string& box) {
  protocol::Scan scan;
  scan.ComputerID = kComputer;
  scan.SyncID = kVault;
  scan.Seq = kSeq;
  scan.Box = protocol::Base64(box);
  return json::Stored(json::Json(scan));
}

std::string sealed(const std::string& plain) {
  static const auto gcm =
      protocol::GCM::New(protocol::ScanKey(kSecret, kComputer, kVault, kSeq)).value();
  auto box = gcm.Seal(plain, "");
  if (!box) Broken("cannot seal: " + box.error().Text());
  return *box;
}

// The list as a document, each item through its from_json, then checked.
std::optional<std::vector<protocol::ScanItem>> asDocument(const std::string& text) {
  auto j = json::Parse(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<protocol::ScanItem> items;
  try {
    for (const auto& e : *j) {
      if (!e.is_object()) return std::nullopt;
      protocol::ScanItem item;
      from_json(e, item);
      items.push_back(std::move(item));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!protocol::detail::checkScanItems(items)) return std::nullopt;
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int mode = data[0] % 3;
  memoryLink link;
  link.file = mode == 0 ? body : envelope(mode == 1 ? sealed(body) : body);
  auto list = protocol::ReadScan(link, kSecret, kComputer, kVault, kSeq);
  if (!list) {
    if (!cvn::Is(list.error(), protocol::ErrScanRejected)) {
      Broken("a failure that is not a rejection: " + list.error().Text());
    }
    if (!list.error().Text().starts_with("scan_rejected: ")) {
      Broken("a rejection without its word: " + list.error().Text());
    }
  } else if (!protocol::detail::checkScanItems(*list)) {
    Broken("a list that reads fails the item checks");
  }
  if (mode == 0) {
    auto fast = protocol::detail::readScanRecord(body);
    auto whole = protocol::detail::readScanRecord(body, true);
    if (fast.has_value() != whole.has_value()) Broken("the record reads one way only");
    if (!whole && fast.error().Text() != whole.error().Text()) Broken("the record fails otherwise");
    if (whole) {
      const protocol::Scan& f = fast->Record;
      const protocol::Scan& w = whole->Record;
      if (fast->Box(body) != whole->Box(body) ||
          std::tie(f.Format, f.Version, f.ComputerID, f.SyncID, f.Seq) !=
              std::tie(w.Format, w.Version, w.ComputerID, w.SyncID, w.Seq)) {
        Broken("the record read around its box differs from the record read whole");
      }
    }
  }
  if (mode == 1) {
    auto expected = asDocument(body);
    if (expected.has_value() != list.has_value()) {
      Broken(std::string("the list reader ") + (list ? "takes" : "refuses") +
             " a list that the document reader " + (expected ? "takes" : "refuses"));
    }
    if (expected && *expected != *list) Broken("the two readers read different items");
  }
  return 0;
}
