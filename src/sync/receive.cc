// SPDX-License-Identifier: LicenseRef-proprietary
// The items of a batch reach the disk together (one file-system sync before
// the ledger's records of them are written), not one fsync per item.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "base/fold.h"
#include "base/io.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/hash.h"
#include "folder/names.h"
#include "folder/plan.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"
#include "sync/receiver.h"

namespace cvn::sync::detail {

using namespace cvn::folder;
using namespace cvn::folder::detail;
namespace {

using namespace std::chrono;

constexpr size_t kCopyChunk = size_t{1} << 20;
constexpr auto kPulledEvery = seconds(2);
// Files up to this size are read ahead, by this many links, at most this
// many files ahead of the one being placed (so at most 24 MiB held). Larger
// files are few per second: their round trips are small beside their bytes.
constexpr int64_t kAheadLargest = int64_t{512} << 10;
constexpr size_t kAheadLinks = 6;
constexpr size_t kAheadWindow = 48;

bool sixDigits(const std::string& file) {
  if (file.size() != 6) return false;
  for (char c : file) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Counts the bytes of one pull and reports them at most every two seconds.
struct pullCount {
  connection& c;
  int64_t bytes = 0;
  steady_clock::time_point last = steady_clock::now();

  void add(size_t n) {
    bytes += static_cast<int64_t>(n);
    auto now = steady_clock::now();
    if (now - last <= kPulledEvery) return;
    c.emit(Event{{"event", "pulled"}, {"bytes", bytes}});
    bytes = 0;
    last = now;
  }
};

}  // namespace

bool validItem(const protocol::OutItem& item) {
  return sixDigits(item.File) && protocol::ValidName(item.Name) && !item.ItemID.empty() &&
         item.Size >= 0 && Digest::FromHex(item.SHA256).has_value();
}

Status receiver::pullAll() {
  for (;;) {
    auto found = TRY(outBatch());
    if (!found) {
      protocol::Request ask;
      ask.Outbound = protocol::OutboundAsk{c_.options().BatchBytes};
      TRY(c_.refresh(ask));
      found = TRY(outBatch());
      if (!found) break;
    }
    // The phone offers again what this run already answered: nothing more to take now.
    bool seen =
        std::all_of(found->manifest.Items.begin(), found->manifest.Items.end(),
                    [this](const protocol::OutItem& i) { return pulled_.contains(i.ItemID); });
    if (seen) return {};
    TRY(pull(found->dir, found->manifest));
  }
  if (c_.state() && c_.state()->Outbound.NoSpace) return Fail(Stop(RunState::NotEnoughSpace));
  return {};
}

cvn::Result<std::optional<receiver::offer>> receiver::outBatch() {
  auto entries = c_.link().List(c_.in("out"));
  if (!entries) return std::optional<offer>();
  for (const auto& e : *entries) {
    if (!e.Dir || !protocol::ValidName(e.Name)) continue;
    std::string dir = c_.in("out/" + e.Name);
    if (protocol::Exists(c_.link(), dir + "/ack.json")) continue;
    protocol::OutManifest m;
    auto found = protocol::ReadJSON(c_.link(), dir + "/manifest.json", m);
    if (!found) return Fail(std::move(found).error());
    if (*found && protocol::Verify(c_.secret(), m)) return std::optional<offer>(offer{dir, m});
  }
  return std::optional<offer>();
}

Status receiver::pull(const std::string& dir, const protocol::OutManifest& manifest) {
  // The records of placed items wait until the items are on the disk: a
  // record must never name a file whose bytes a power cut could still take.
  ledger_.Hold();
  struct heldRecords {
    Ledger& l;
    const std::string& root;
    bool written = false;
    ~heldRecords() {
      if (written) return;
      if (platform::SyncFileSystem(root)) {
        (void)l.WriteHeld();
      } else {
        l.DropHeld();  // the next Sync finds the placed files by their content
      }
    }
  } held{ledger_, c_.computer()->Root};
  namesIn_.clear();
  readAhead(dir, manifest);
  struct endAhead {
    receiver& r;
    ~endAhead() {
      r.ahead_.reset();
      r.aheadOf_.clear();
    }
  } ahead{*this};
  protocol::OutAck ack;
  ack.BatchID = manifest.BatchID;
  std::map<std::string, siblings> partsOf;
  for (const auto& item : manifest.Items)
    partsOf[item.ItemID].push_back(&item);
  for (const auto& item : manifest.Items) {
    itemAnswer answer = TRY(pullItem(dir, partsOf[item.ItemID], item));
    pulled_.insert(item.ItemID);
    if (answer.status == protocol::kHave) {
      c_.result().Have++;
      c_.result().HaveBytes += item.Size;
      c_.emit(Event{
          {"event", "have"}, {"itemId", item.ItemID}, {"name", item.Name}, {"bytes", item.Size}});
    } else if (answer.status == protocol::kFailed) {
      c_.result().Failed++;
      c_.emit(Event{{"event", "failed"},
                    {"itemId", item.ItemID},
                    {"name", item.Name},
                    {"reason", answer.reason}});
    }
    ack.Items.push_back(protocol::OutAckItem{item.File, answer.status, answer.reason});
  }
  // Nothing the phone may delete after reading the acknowledgement stays
  // unrecorded or only in memory.
  if (auto ok = platform::SyncFileSystem(c_.computer()->Root); !ok)
    return Fail(localError(std::move(ok).error()));
  held.written = true;
  if (auto ok = ledger_.Flush(); !ok) return Fail(localError(std::move(ok).error()));
  protocol::Sign(c_.secret(), ack);
  return protocol::WriteJSON(c_.link(), dir + "/ack.json", json::Json(ack));
}

cvn::Result<receiver::itemAnswer> receiver::pullItem(const std::string& dir, const siblings& parts,
                                                     const protocol::OutItem& item) {
  const itemAnswer invalid{protocol::kFailed, "invalid"};
  if (!validItem(item)) return invalid;
  auto sha = Digest::FromHex(item.SHA256);
  if (ledger_.Synced.contains(*sha)) return itemAnswer{protocol::kHave, ""};
  if (const File* there = tree_.ByHash(*sha)) {
    if (auto ok = ledger_.AddSynced(*sha, item.ItemID, there->Rel, item.Size); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
    return itemAnswer{protocol::kHave, ""};
  }
  c_.emit(Event{{"event", "pulling"}, {"name", item.Name}, {"bytes", item.Size}});

  auto target = collections_.folderIn(item.CollectionID.Value);
  if (!target) return ioFailed(target.error(), item);
  Dir& folder = **target;
  // The folder is reached again without following a link: a folder swapped
  // for a link since the scan never leads a copy out of the Computer folder.
  if (auto confined = platform::Beneath::Open(c_.computer()->Root, folder.Rel); !confined) {
    return ioFailed(confined.error(), item);
  }
  const std::string local = tree_.Local(folder.Rel);
  const std::string temporary = local + "/." + protocol::NewID() + ".cvpart";
  const std::string phonePath = dir + "/" + item.File;

  auto copy = copyIn(phonePath, temporary, item.Size);
  if (!copy) {
    (void)platform::Remove(temporary);
    const Error& err = copy.error();
    if (Is(err, ErrLocal)) {
      if (diskFull(err)) return Fail(err);
      return ioFailed(err, item);
    }
    // A file the manifest lists but the batch lacks, while the batch is
    // still there: the phone's manifest is wrong, not the link.
    if (Is(err, ErrNotFound) && protocol::Exists(c_.link(), dir + "/manifest.json")) return invalid;
    return Fail(err);
  }
  if (copy->bytes != item.Size || copy->sha256 != *sha) {
    (void)platform::Remove(temporary);
    return itemAnswer{protocol::kFailed,
                      copy->bytes != item.Size ? "size_mismatch" : "hash_mismatch"};
  }
  auto final = place(temporary, local, partName(folder, local, parts, item));
  if (!final) {
    (void)platform::Remove(temporary);
    return ioFailed(final.error(), item);
  }

  std::string rel = path::JoinRel(folder.Rel, *final);
  int64_t mtime = 0;
  if (auto info = platform::Stat(local + "/" + *final)) mtime = info->MtimeNs;
  folder.Files.push_back(File{rel, copy->bytes, mtime, *sha, "", false});
  c_.result().Received++;
  c_.result().ReceivedBytes += copy->bytes;
  c_.emit(
      Event{{"event", "received"}, {"path", rel}, {"bytes", copy->bytes}, {"itemId", item.ItemID}});
  // No content-check verdict: the next hashing runs the check on the new file.
  if (auto ok = ledger_.AddHash(rel, copy->bytes, mtime, *sha, ""); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  if (auto ok = ledger_.AddSynced(*sha, item.ItemID, rel, copy->bytes); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return itemAnswer{protocol::kSaved, ""};
}

receiver::itemAnswer receiver::ioFailed(const Error& failure, const protocol::OutItem& item) {
  c_.emit(Event{
      {"event", "error"}, {"itemId", item.ItemID}, {"name", item.Name}, {"error", failure.Text()}});
  return itemAnswer{protocol::kFailed, "io"};
}

cvn::Result<receiver::copied> receiver::copyIn(const std::string& phonePath,
                                               const std::string& localPath, int64_t limit) {
  auto source = openItem(phonePath);
  if (!source) return Wrapf("read " + phonePath, std::move(source).error());
  std::unique_ptr<Reader> from = std::move(*source);
  // A fresh name of our own: the copy never opens a file that is already there.
  auto created = platform::CreateNew(localPath);
  if (!created) {
    (void)from->Close();
    return Fail(localError(std::move(created).error()));
  }
  std::unique_ptr<platform::File> to = std::move(*created);
  // The bytes are hashed on a thread of their own while the next ones are
  // read and written: the copy runs at the speed of the link or the disk,
  // not of the two added up.
  if (!hasher_) hasher_ = std::make_unique<HashPipe>(kCopyChunk);
  HashPipe& digest = *hasher_;
  if (!digest.Ready()) {
    (void)from->Close();
    (void)to->Close();
    return Fail(localError(Error("sha256 unavailable")));
  }
  pullCount counted{c_};
  copied out;
  std::optional<Error> phoneFailure, localFailure;
  // From a phone that is a local folder the kernel copies, and the digest
  // reads back what landed in our file: the bytes pass through this process
  // once instead of twice, and the hash is of what is stored. Any failure
  // hands the rest to the copy through memory below, which reports it.
  if (c_.link().Can().KernelCopy) {
    for (;;) {
      std::span<char> buf = digest.Next();
      size_t want = buf.size();
      if (static_cast<int64_t>(want) > limit - out.bytes) {
        want = static_cast<size_t>(limit - out.bytes) + 1;
      }
      auto n = to->CopySome(*from, want);
      if (!n || *n == 0) break;
      size_t back = 0;
      while (back < *n && !localFailure) {
        auto got = to->ReadAt(buf.subspan(back, *n - back), out.bytes + static_cast<int64_t>(back));
        if (!got) {
          localFailure = std::move(got).error();
          break;
        }
        if (*got == 0) {
          localFailure = Error("read " + to->Path() + ": shorter than copied");
          break;
        }
        back += *got;
      }
      if (localFailure) break;
      digest.Hash(*n);
      out.bytes += static_cast<int64_t>(*n);
      counted.add(*n);
      if (out.bytes > limit) break;
    }
  }
  for (;;) {
    if (localFailure || out.bytes > limit) break;
    std::span<char> buf = digest.Next();
    auto n = from->Read(buf);
    if (!n) {
      phoneFailure = Error::Wrap("read " + phonePath, std::move(n).error());
      break;
    }
    if (*n == 0) break;
    size_t keep = *n;
    // One byte beyond the announced size is enough to tell the size lies.
    // (Written so that no announced size, however large, overflows.)
    if (static_cast<int64_t>(keep) > limit - out.bytes) {
      keep = static_cast<size_t>(limit - out.bytes) + 1;
    }
    if (auto ok = to->Write(std::string_view(buf.data(), keep)); !ok) {
      localFailure = std::move(ok).error();
      break;
    }
    digest.Hash(keep);
    out.bytes += static_cast<int64_t>(keep);
    counted.add(keep);
    if (out.bytes > limit) break;
  }
  // The batch's file-system sync waits for these bytes; starting now
  // overlaps the disk with the next item's copy. Where the system flushes
  // the file here instead, a failure is the copy's.
  if (!phoneFailure && !localFailure) {
    if (auto ok = to->StartWriteback(); !ok) localFailure = std::move(ok).error();
  }
  if (auto ok = to->Close(); !ok && !phoneFailure && !localFailure) {
    localFailure = std::move(ok).error();
  }
  (void)from->Close();
  out.sha256 = digest.Finish();
  if (phoneFailure) return Fail(*phoneFailure);
  if (localFailure) return Fail(localError(*localFailure));
  return out;
}

void receiver::readAhead(const std::string& dir, const protocol::OutManifest& manifest) {
  const protocol::Abilities can = c_.link().Can();
  if (!c_.options().More || can.Links < 2 || can.KernelCopy) return;
  // Only files this batch will copy, each content once: the others would be
  // read for nothing.
  std::vector<aheadFile> files;
  std::set<std::string> contents;
  std::unordered_map<std::string, size_t> index;
  for (const auto& item : manifest.Items) {
    if (!validItem(item) || item.Size > kAheadLargest) continue;
    auto sha = Digest::FromHex(item.SHA256);
    if (ledger_.Synced.contains(*sha) || tree_.ByHash(*sha) != nullptr) continue;
    if (!contents.insert(item.SHA256).second) continue;
    std::string path = dir + "/" + item.File;
    if (!index.emplace(path, files.size()).second) continue;
    files.push_back(aheadFile{path, item.Size});
  }
  if (files.size() < 2) return;
  size_t want = std::min({kAheadLinks, static_cast<size_t>(can.Links), files.size()});
  while (more_.size() < want) {
    auto link = c_.options().More();
    if (!link) break;  // fewer links read ahead; the run's link reads the rest
    more_.push_back(std::move(*link));
  }
  if (more_.empty()) return;
  std::vector<protocol::Transport*> links;
  for (auto& l : more_)
    links.push_back(l.get());
  aheadOf_ = std::move(index);
  ahead_ = std::make_unique<prefetcher>(std::move(links), std::move(files), kAheadWindow);
}

cvn::Result<std::unique_ptr<Reader>> receiver::openItem(const std::string& phonePath) {
  auto it = ahead_ ? aheadOf_.find(phonePath) : aheadOf_.end();
  if (it == aheadOf_.end()) return c_.link().Open(phonePath);
  size_t k = it->second;
  aheadOf_.erase(it);
  auto got = ahead_->take(k);
  if (!got) return Fail(std::move(got).error());
  return std::unique_ptr<Reader>(std::make_unique<StringReader>(std::move(*got)));
}

void receiver::closeLinks() {
  ahead_.reset();
  for (auto& link : more_)
    (void)link->Close();
  more_.clear();
}

std::unordered_set<std::string>& receiver::namesOf(const std::string& local) {
  auto it = namesIn_.find(local);
  if (it == namesIn_.end()) it = namesIn_.emplace(local, FoldedNames(local)).first;
  return it->second;
}

std::string receiver::partName(const Dir& folder, const std::string& local, const siblings& parts,
                               const protocol::OutItem& item) {
  return itemPartName(folder, namesOf(local), parts, item);
}

std::string itemPartName(const Dir& folder, const std::unordered_set<std::string>& names,
                         const std::vector<const protocol::OutItem*>& parts,
                         const protocol::OutItem& item) {
  // A name is free for a part when nothing holds it, or when the part itself
  // (its content under that name) is already in place.
  auto clashes = [&](const protocol::OutItem& part, const std::string& candidate) {
    std::string folded = FoldCase(candidate);
    if (!names.contains(folded)) return false;
    auto sha = Digest::FromHex(part.SHA256);
    for (const File& file : folder.Files) {
      if (sha && file.SHA256 == *sha && FoldCase(path::Base(file.Rel)) == folded) return false;
    }
    return true;
  };
  for (int64_t n = 1;; n++) {
    bool clash = false;
    for (const auto* part : parts) {
      if (clashes(*part, protocol::Numbered(localName(part->Name), n))) {
        clash = true;
        break;
      }
    }
    if (!clash) return protocol::Numbered(localName(item.Name), n);
  }
}

cvn::Result<std::string> receiver::place(const std::string& temporary, const std::string& local,
                                         const std::string& name) {
  auto& names = namesOf(local);
  bool linked = false;
  // The hard link itself claims the name: it fails when the name exists, so
  // a file that another program creates at the same moment is never replaced.
  std::string final = protocol::ClashName(name, [&](const std::string& candidate) {
    if (names.contains(FoldCase(candidate))) return true;
    auto ok = platform::Link(temporary, local + "/" + candidate);
    if (ok) {
      linked = true;
      return false;
    }
    // Any other refusal: the name is free, and the rename below takes it.
    return Is(ok.error(), ErrExists);
  });
  if (linked) {
    // The content is in place; a temporary name left behind goes with the next Sync's sweep.
    (void)platform::Remove(temporary);
    names.insert(FoldCase(final));
    return final;
  }
  // The file system has no hard links: a rename that never replaces, moving
  // on to the next free name while names are taken.
  for (int64_t n = 1;; n++) {
    std::string candidate = protocol::Numbered(name, n);
    if (names.contains(FoldCase(candidate))) continue;
    auto ok = platform::RenameNoReplace(temporary, local + "/" + candidate);
    if (ok) {
      names.insert(FoldCase(candidate));
      return candidate;
    }
    if (!Is(ok.error(), ErrExists)) return Fail(localError(std::move(ok).error()));
  }
}

}  // namespace cvn::sync::detail
