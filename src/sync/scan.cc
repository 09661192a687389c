// SPDX-License-Identifier: LicenseRef-proprietary
// The scan's run: the lock, the exchange that brings the phone's list, the
// reading of the Computer folder, and the report kept in the home folder.
#include "sync/scan.h"

#include <openssl/sha.h>

#include <future>

#include "base/hex.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/files.h"
#include "platform/thread.h"
#include "sync/connection.h"

namespace cvn::sync {

using namespace cvn::folder;
using namespace cvn::folder::detail;
using namespace detail;

ScanCounts& ScanCounts::operator+=(const ScanCounts& o) {
  Down += o.Down;
  Up += o.Up;
  Gone += o.Gone;
  Same += o.Same;
  Forgot += o.Forgot;
  Only += o.Only;
  return *this;
}

void to_json(json::Json& j, const ScanCounts& c) {
  j = json::Json::object();
  json::Put(j, "down", c.Down);
  json::Put(j, "up", c.Up);
  json::Put(j, "gone", c.Gone);
  json::Put(j, "same", c.Same);
  json::Put(j, "forgot", c.Forgot);
  json::Put(j, "only", c.Only);
}

void from_json(const json::Json& j, ScanCounts& c) {
  json::Get(j, "down", c.Down);
  json::Get(j, "up", c.Up);
  json::Get(j, "gone", c.Gone);
  json::Get(j, "same", c.Same);
  json::Get(j, "forgot", c.Forgot);
  json::Get(j, "only", c.Only);
}

void to_json(json::Json& j, const ScanRow& r) {
  to_json(j, static_cast<const ScanCounts&>(r));
  json::Put(j, "id", r.ID);
  json::Put(j, "name", r.Name);
  json::Put(j, "locked", r.Locked);
  json::Put(j, "closed", r.Closed);
}

void from_json(const json::Json& j, ScanRow& r) {
  from_json(j, static_cast<ScanCounts&>(r));
  json::Get(j, "id", r.ID);
  json::Get(j, "name", r.Name);
  json::Get(j, "locked", r.Locked);
  json::Get(j, "closed", r.Closed);
}

void to_json(json::Json& j, const ScanReport& r) {
  j = json::Json::object();
  j["rows"] = json::Array(r.Rows);
  j["total"] = r.Total;
}

void from_json(const json::Json& j, ScanReport& r) {
  json::Get(j, "rows", r.Rows);
  json::Get(j, "total", r.Total);
}

void to_json(json::Json& j, const ScanResult& r) {
  j = json::Json::object();
  json::Put(j, "state", r.State);
  json::PutSome(j, "error", r.Error);
  if (r.Report) j["report"] = *r.Report;
}

cvn::Result<std::vector<protocol::ScanItem>> detail::scanList(connection& c,
                                                              const std::string& syncId) {
  TRY(c.connect());
  TRY(c.refresh());
  const protocol::State& first = *c.state();
  if (!syncId.empty() && syncId != first.SyncID) return Fail(Stop(RunState::OtherVault));
  if (first.Scan <= 0) return Fail(Stop(RunState::ScanOld));
  protocol::Request ask;
  ask.Scan = true;
  TRY(c.refresh(ask));
  // The list is sealed for the vault the phone answers for, and for this request.
  auto list = protocol::ReadScan(c.link(), c.secret(), c.computerID(), c.state()->SyncID, c.seq());
  if (!list && Is(list.error(), protocol::ErrScanRejected)) {
    c.result().Error = list.error().Text();
    return Fail(Stop(RunState::ScanRejected));
  }
  return list;
}

namespace {

// The Computer folder's tree and ledger, read while the phone makes its
// list. The hashing waits for the list: a folder of new large files would
// otherwise keep a scan that the phone refused from ending.
struct readFolder {
  Tree tree;
  Ledger ledger;
};

cvn::Result<readFolder> readComputer(const Folder& folder) {
  readFolder out;
  out.tree = TRY(Scan(folder.Root));
  out.ledger = TRY(ReadLedger(folder.Root));
  return out;
}

}  // namespace

ScanResult ScanPhone(const Config& cfg, const Folder& folder, const Options& opts) {
  ScanResult out;
  auto held = folder.Lock();
  if (!held) {
    const bool busy = Is(held.error(), ErrBusy);
    out.State = Word(busy ? RunState::Busy : RunState::Error);
    out.Error = busy ? "a Sync is running on this Computer folder" : held.error().Text();
    return out;
  }
  // The folder is read while the phone makes its list; the held lock keeps
  // its state still meanwhile.
  auto computer = platform::StartAsync([&folder] { return readComputer(folder); });
  // The run carries no Computer folder: it binds nothing, writes no
  // phone.json and no ledger record; the vault is checked by scanList.
  connection c(cfg, nullptr, opts);
  auto list = scanList(c, folder.SyncID);
  c.finish(list ? std::nullopt : std::optional<Error>(list.error()));
  auto read = computer.get();
  if (!list) {
    out.State = c.result().State;
    out.Error = c.result().Error;
    return out;
  }
  if (!read) {
    out.State = Word(RunState::Error);
    out.Error = read.error().Text();
    return out;
  }
  if (auto hashed = read->tree.Hash(read->ledger, nullptr); !hashed) {
    out.State = Word(RunState::Error);
    out.Error = hashed.error().Text();
    return out;
  }
  out.State = Word(RunState::Done);
  out.Report = compareScan(read->tree, folder, read->ledger, c.state(), *list);
  return out;
}

std::string detail::savedScanFile(const std::string& home, const std::string& root) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(root.data()), root.size(), digest);
  return path::Join(home, "scan-" + Hex(std::span<const unsigned char>(digest, 8)) + ".json");
}

Status SaveScan(const std::string& home, const std::string& root, int64_t at,
                const ScanReport& report) {
  json::Json saved = json::Json::object();
  saved["version"] = 1;
  saved["folder"] = root;
  saved["at"] = at;
  saved["report"] = report;
  return writeJSONFile(savedScanFile(home, root), saved);
}

std::pair<int64_t, std::optional<ScanReport>> LoadScan(const std::string& home,
                                                       const std::string& root) {
  const std::pair<int64_t, std::optional<ScanReport>> none{0, std::nullopt};
  auto text = ReadFileText(savedScanFile(home, root));
  if (!text) return none;
  auto doc = json::Parse(*text);
  if (!doc || !doc->is_object()) return none;
  int64_t version = 0, at = 0;
  std::string folder;
  ScanReport report;
  try {
    json::Get(*doc, "version", version);
    json::Get(*doc, "folder", folder);
    json::Get(*doc, "at", at);
    auto r = doc->find("report");
    if (r == doc->end() || !r->is_object() || !r->contains("rows") || !(*r)["rows"].is_array()) {
      return none;
    }
    from_json(*r, report);
  } catch (const std::exception&) {
    return none;
  }
  if (version != 1 || folder != root || at <= 0) return none;
  return {at, std::move(report)};
}

}  // namespace cvn::sync
