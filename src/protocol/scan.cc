// SPDX-License-Identifier: LicenseRef-proprietary
#include "protocol/scan.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unordered_set>
#include <utility>

#include "base/try.h"
#include "platform/memory.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/messages.h"
#include "protocol/names.h"

namespace cvn::protocol {
namespace {

Error rejected(const std::string& why) {
  return Error(ErrScanRejected, std::string(ErrScanRejected.Text) + ": " + why);
}

// A record before its first key: fields that read as empty when absent
// (a scan.json's header keys, so that they never pass the check) start empty.
template <typename Record>
Record fresh() {
  Record r{};
  Record::Fields(r, [](const char* /*key*/, auto& field, auto flags) {
    if constexpr (flags.Has(json::kEmptyWhenAbsent)) field = {};
  });
  return r;
}

// Reads flat records (objects whose known keys hold plain values) straight
// from the text, without a document in memory: one record at the top, or
// (listed) every object of a top-level array, where a top-level null is a
// list of none. Values under keys a record does not know are skipped
// whatever they hold, so a large file costs no more memory than its record.
// It reads exactly what json::Decode reads: a later value of a key replaces
// an earlier one, and a record fails only when a key's last value does not fit.
// set(record, key, value) takes one value as json::Get would, throwing on a
// wrong type, and says whether the key is the record's.
template <typename Record, bool (*set)(Record&, const std::string&, json::Json&)>
class flatReader : public nlohmann::json_sax<json::Json> {
 public:
  flatReader(bool listed, int64_t keep) : listed_(listed), keep_(keep) {}

  std::vector<Record> records;
  int64_t count = 0;    // records met; only the first keep are in records
  bool none = false;    // a listed reader met null at the top
  std::string failure;  // why the reading stopped

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return fail("binary data"); }

  bool start_object(std::size_t) override {
    if (skip_ > 0 || depth_ == recordDepth() + 1) return container(json::Json::object());
    if (depth_ != recordDepth()) return fail("the list is not an array");
    depth_++;
    if (count++ < keep_) records.push_back(fresh<Record>());
    bad_.clear();
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) {
      skip_--;
      return true;
    }
    depth_--;
    if (!bad_.empty()) return fail(bad_.front().second);
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || depth_ == recordDepth() + 1) return container(json::Json::array());
    if (listed_ && depth_ == 0) {
      depth_++;
      return true;
    }
    return fail(listed_ ? "an item is not an object" : "not an object");
  }
  bool end_array() override {
    if (skip_ > 0) {
      skip_--;
    } else {
      depth_--;
    }
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(json::Reason(e));
  }

 private:
  int recordDepth() const { return listed_ ? 1 : 0; }
  bool fail(const std::string& why) {
    failure = why;
    return false;
  }
  // A plain value: a field of the record being read, or a stray one.
  bool scalar(json::Json v) {
    if (skip_ > 0) return true;
    if (depth_ == recordDepth() + 1) {
      field(v);
      return true;
    }
    if (listed_ && depth_ == 0 && v.is_null()) {
      none = true;
      return true;
    }
    if (listed_ && depth_ == 1) return fail("an item is not an object");
    return fail(listed_ ? "the list is not an array" : "not an object");
  }
  // A container as a field's value is skipped whole; under a key the record
  // knows it is a wrong type (the fields are plain values).
  bool container(json::Json empty) {
    if (skip_ == 0) field(empty);
    skip_++;
    return true;
  }
  void field(json::Json& v) {
    if (count > keep_) return;
    std::erase_if(bad_, [&](const auto& b) { return b.first == key_; });
    try {
      set(records.back(), key_, v);
    } catch (const std::exception& e) {
      bad_.emplace_back(key_, json::Reason(e));
    }
  }

  bool listed_;
  int64_t keep_;
  int depth_ = 0;  // containers open above the current value, skipped ones not counted
  int skip_ = 0;   // containers open inside a skipped value
  std::string key_;
  // Keys of the current record whose last value does not fit, with the reason.
  std::vector<std::pair<std::string, std::string>> bad_;
};

// Takes one value into the record's field of that key, as json::Get would,
// and says whether the key is the record's. A key met again starts from
// nothing, as if only its last value were there: a later null must leave the
// field empty, as json::Decode leaves it. Text is moved out of the value, not
// copied: a list holds 100,000 names, and a box may be most of 300 MiB.
template <typename Record>
bool setField(Record& r, const std::string& key, json::Json& v) {
  bool known = false;
  Record::Fields(r, [&](const char* name, auto& field, auto /*flags*/) {
    if (known || key != name) return;
    known = true;
    using F = std::decay_t<decltype(field)>;
    field = F{};
    if constexpr (std::is_same_v<F, std::string>) {
      if (v.is_string()) {
        field = std::move(v.get_ref<std::string&>());
        return;
      }
    }
    json::Take(v, name, field);
  });
  return known;
}

template <typename Reader>
bool parse(std::string_view text, Reader& r) {
  bool ok = json::Json::sax_parse(text, &r);
  if (!ok && r.failure.empty()) r.failure = "unreadable JSON";
  return ok;
}

// The file's text: at most the limit and one byte more, so a larger file shows.
Result<std::string> readCapped(Reader& r, const std::string& path) {
  std::string text;
  // Read straight into the text, its room made once where the size is known:
  // a list of 100,000 items is some 30 MB.
  constexpr size_t kStep = 65536;
  if (auto left = r.Remaining(); left && *left > 0) {
    text.reserve(static_cast<size_t>(std::min<int64_t>(*left, kMaxScanBytes)) + kStep);
    platform::PreferHugePages(text.data(), text.capacity());
  }
  for (;;) {
    const size_t had = text.size();
    // Never more than one byte past the limit: a file that big is refused.
    const size_t want = std::min(kStep, static_cast<size_t>(kMaxScanBytes) + 1 - had);
    text.resize(had + want);
    auto n = r.Read(std::span(text.data() + had, want));
    if (!n) return Wrapf("read " + path, std::move(n).error());
    text.resize(had + *n);
    if (*n == 0) return text;
    if (static_cast<int64_t>(text.size()) > kMaxScanBytes) return text;
  }
}

bool uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool hex32(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Where the value of the first "box" key lies, when it stands as it is in
// the text: printable ASCII without a backslash, so the string is its bytes.
std::optional<std::pair<size_t, size_t>> plainBox(std::string_view text) {
  const size_t key = text.find(R"("box")");
  if (key == std::string_view::npos) return std::nullopt;
  size_t i = key + 5;
  auto blanks = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      i++;
  };
  blanks();
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  i++;
  blanks();
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  const size_t start = i + 1;
  const size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  // One pass without early exits, which the compiler vectorises.
  bool odd = false;
  for (size_t k = start; k < end; k++) {
    const auto ch = static_cast<unsigned char>(text[k]);
    odd |= ch < 0x20 || ch >= 0x7f || ch == '\\';
  }
  if (odd) return std::nullopt;
  return std::pair{start, end - start};
}

}  // namespace

Result<detail::ScanRecord> detail::readScanRecord(std::string_view text, bool whole) {
  if (auto at = whole ? std::nullopt : plainBox(text)) {
    // The text with a mark in the box's place. The mark is no base64, so it
    // reads back as the box only if the place was the box's value, the
    // last one of the record's "box" key: the text before it is the same,
    // and the value it replaced ran to the first quote after it.
    constexpr std::string_view kMark = "*";
    std::string rest;
    rest.reserve(text.size() - at->second + kMark.size());
    rest.append(text.substr(0, at->first))
        .append(kMark)
        .append(text.substr(at->first + at->second));
    flatReader<Scan, setField<Scan>> outer(false, 1);
    if (parse(rest, outer) && outer.records.front().Box == kMark) {
      ScanRecord r{std::move(outer.records.front()), at};
      r.Record.Box.clear();
      return r;
    }
  }
  flatReader<Scan, setField<Scan>> outer(false, 1);
  if (!parse(text, outer)) return Fail(outer.failure);
  return ScanRecord{std::move(outer.records.front()), std::nullopt};
}

std::string ScanName(const std::string& computerId) {
  return "Sync/" + computerId + "/scan.json";
}

std::string ScanKey(const std::string& secret, const std::string& computerId,
                    const std::string& syncId, int64_t seq) {
  std::string text(kScanLabel);
  text += '\n' + computerId + '\n' + syncId + '\n' + std::to_string(seq);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

Result<GCM> detail::scanGCM(std::string_view key) {
  return GCM::New(key);
}

Status detail::checkScanItems(const std::vector<ScanItem>& list) {
  if (static_cast<int64_t>(list.size()) > kMaxScanItems) {
    return Fail(std::to_string(list.size()) + " items");
  }
  // Views of the list's own identifiers: no copy of each.
  std::unordered_set<std::string_view> seen;
  seen.reserve(list.size());
  for (const auto& item : list) {
    if (!uuid(item.ID) || !seen.insert(item.ID).second) return Fail("bad or repeated item id");
    if (!item.CollectionID.Empty() && !uuid(item.CollectionID.Value)) {
      return Fail("bad collection id");
    }
    if (!ValidName(item.Name)) return Fail("bad name");
    if (item.Size < 0 || item.Size > kMaxScanItemSize) return Fail("bad size");
    if (!item.SHA256.empty() && !hex32(item.SHA256)) return Fail("bad sha256");
  }
  return {};
}

Result<std::vector<ScanItem>> ReadScan(Transport& link, const std::string& secret,
                                       const std::string& computerId, const std::string& syncId,
                                       int64_t seq) {
  const std::string path = ScanName(computerId);
  auto opened = link.Open(path);
  if (!opened) {
    if (Is(opened.error(), ErrNotFound)) return Fail(rejected("no scan.json"));
    return Wrapf("open scan.json", std::move(opened).error());
  }
  auto text = readCapped(**opened, "scan.json");
  (void)(*opened)->Close();
  if (!text) return Fail(std::move(text).error());
  if (static_cast<int64_t>(text->size()) > kMaxScanBytes) return Fail(rejected("file too big"));

  auto record = detail::readScanRecord(*text);
  if (!record) return Fail(rejected(record.error().Text()));
  const Scan& scan = record->Record;
  if (scan.Format != kFormat || scan.Version != kVersion || scan.ComputerID != computerId ||
      scan.SyncID != syncId || scan.Seq != seq) {
    return Fail(rejected("not the list of this request"));
  }
  auto box = FromBase64(record->Box(*text));
  if (!box) return Fail(rejected(box.error().Text()));
  text->clear();
  text->shrink_to_fit();
  record->Record.Box.clear();
  record->Record.Box.shrink_to_fit();

  auto gcm = TRY(detail::scanGCM(ScanKey(secret, computerId, syncId, seq)));
  if (box->size() < kGCMNonceSize + kGCMTagSize) return Fail(rejected("seal too short"));
  auto plain = gcm.Open(*box, "");
  if (!plain) return Fail(rejected("seal does not open"));
  box->clear();
  box->shrink_to_fit();

  // One item past the limit is kept, so the count check below still sees it.
  flatReader<ScanItem, setField<ScanItem>> inner(true, kMaxScanItems + 1);
  // Room made once for items of 100 bytes or more (the usual are some 200):
  // a list of 100,000 fills some 15 MB of records.
  inner.records.reserve(std::min<size_t>(plain->size() / 100 + 1, kMaxScanItems + 1));
  platform::PreferHugePages(inner.records.data(), inner.records.capacity() * sizeof(ScanItem));
  if (!parse(*plain, inner)) return Fail(rejected(inner.failure));
  if (inner.none) return Fail(rejected("no list"));
  if (inner.count > kMaxScanItems) return Fail(rejected(std::to_string(inner.count) + " items"));
  if (auto ok = detail::checkScanItems(inner.records); !ok) {
    return Fail(rejected(ok.error().Text()));
  }
  return std::move(inner.records);
}

}  // namespace cvn::protocol
