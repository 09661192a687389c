// Receiving the items the phone offers: batches under "out", each item copied
// into its folder under a fresh ".cvpart" name while its size and SHA-256 are
// checked, placed without replacing a file, recorded, and the batch answered
// with a signed acknowledgement once the items and the ledger are on the disk.
// The items of a batch reach the disk together (one file-system sync before
// the ledger's records of them are written), not one fsync per item.
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "base/fold.h"
#include "base/path.h"
#include "base/try.h"
#include "folder/hash.h"
#include "folder/names.h"
#include "platform/platform.h"
#include "protocol/envelope.h"
#include "protocol/ids.h"
#include "protocol/names.h"
#include "sync/session.h"

namespace cvn::sync {

using namespace cvn::folder;
namespace {

using namespace std::chrono;

constexpr size_t kCopyChunk = size_t{1} << 20;
constexpr auto kPulledEvery = seconds(2);

bool sixDigits(const std::string& file) {
  if (file.size() != 6) return false;
  for (char c : file) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string joinRel(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// Counts the bytes of one pull and reports them at most every two seconds.
struct pullCount {
  session& s;
  int64_t bytes = 0;
  steady_clock::time_point last = steady_clock::now();

  void add(size_t n) {
    bytes += static_cast<int64_t>(n);
    auto now = steady_clock::now();
    if (now - last <= kPulledEvery) return;
    s.emit(Event{{"event", "pulled"}, {"bytes", bytes}});
    bytes = 0;
    last = now;
  }
};

}  // namespace

Status session::pullAll() {
  for (;;) {
    auto found = TRY(outBatch());
    if (!found) {
      protocol::Request ask;
      ask.Outbound = protocol::OutboundAsk{o.BatchBytes};
      TRY(refresh(ask));
      found = TRY(outBatch());
      if (!found) break;
    }
    // The phone offers again what this run already answered: nothing more to take now.
    bool seen =
        std::all_of(found->manifest.Items.begin(), found->manifest.Items.end(),
                    [this](const protocol::OutItem& i) { return pulled.contains(i.ItemID); });
    if (seen) return {};
    TRY(pull(found->dir, found->manifest));
  }
  if (st && st->Outbound.NoSpace) return Fail(Stop("not_enough_space"));
  return {};
}

cvn::Result<std::optional<session::offer>> session::outBatch() {
  auto entries = t->List(in("out"));
  if (!entries) return std::optional<offer>();
  for (const auto& e : *entries) {
    if (!e.Dir || !protocol::ValidName(e.Name)) continue;
    std::string dir = in("out/" + e.Name);
    if (protocol::Exists(*t, dir + "/ack.json")) continue;
    protocol::OutManifest m;
    auto found = protocol::ReadJSON(*t, dir + "/manifest.json", m);
    if (!found) return Fail(std::move(found).error());
    if (*found && protocol::Verify(cfg.Secret, m)) return std::optional<offer>(offer{dir, m});
  }
  return std::optional<offer>();
}

Status session::pull(const std::string& dir, const protocol::OutManifest& manifest) {
  // The records of placed items wait until the items are on the disk: a
  // record must never name a file whose bytes a power cut could still take.
  l.Hold();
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
  } held{l, f->Root};
  namesIn.clear();
  protocol::OutAck ack;
  ack.BatchID = manifest.BatchID;
  std::map<std::string, siblings> partsOf;
  for (const auto& item : manifest.Items)
    partsOf[item.ItemID].push_back(&item);
  for (const auto& item : manifest.Items) {
    itemAnswer answer = TRY(pullItem(dir, partsOf[item.ItemID], item));
    pulled.insert(item.ItemID);
    if (answer.status == protocol::kHave) {
      res.Have++;
      res.HaveBytes += item.Size;
      emit(Event{
          {"event", "have"}, {"itemId", item.ItemID}, {"name", item.Name}, {"bytes", item.Size}});
    } else if (answer.status == protocol::kFailed) {
      failed.insert(item.ItemID);
      res.Failed++;
      emit(Event{{"event", "failed"},
                 {"itemId", item.ItemID},
                 {"name", item.Name},
                 {"reason", answer.reason}});
    }
    ack.Items.push_back(protocol::OutAckItem{item.File, answer.status, answer.reason});
  }
  // Nothing the phone may delete after reading the acknowledgement stays
  // unrecorded or only in memory.
  if (auto ok = platform::SyncFileSystem(f->Root); !ok)
    return Fail(localError(std::move(ok).error()));
  held.written = true;
  if (auto ok = l.Flush(); !ok) return Fail(localError(std::move(ok).error()));
  protocol::Sign(cfg.Secret, ack);
  return protocol::WriteJSON(*t, dir + "/ack.json", json::Json(ack));
}

cvn::Result<session::itemAnswer> session::pullItem(const std::string& dir, const siblings& parts,
                                                   const protocol::OutItem& item) {
  const itemAnswer invalid{protocol::kFailed, "invalid"};
  auto sha = Digest::FromHex(item.SHA256);
  if (!sixDigits(item.File) || !protocol::ValidName(item.Name) || item.ItemID.empty() ||
      item.Size < 0 || !sha) {
    return invalid;
  }
  if (l.Synced.contains(*sha)) return itemAnswer{protocol::kHave, ""};
  if (const File* there = tree.ByHash(*sha)) {
    if (auto ok = l.add("synced", *sha, item.ItemID, there->Rel, "", item.Size, 0, ""); !ok) {
      return Fail(localError(std::move(ok).error()));
    }
    return itemAnswer{protocol::kHave, ""};
  }
  emit(Event{{"event", "pulling"}, {"name", item.Name}, {"bytes", item.Size}});

  std::set<std::string> visiting;
  auto target = folderIn(item.CollectionID.value, visiting);
  if (!target) return ioFailed(target.error(), item);
  Dir& folder = **target;
  // The folder is reached again without following a link: a folder swapped
  // for a link since the scan never leads a copy out of the Computer folder.
  if (auto confined = platform::Beneath::Open(f->Root, folder.Rel); !confined) {
    return ioFailed(confined.error(), item);
  }
  const std::string local = tree.Local(folder.Rel);
  const std::string temporary = local + "/." + protocol::NewID() + ".cvpart";
  const std::string phonePath = dir + "/" + item.File;

  auto copy = copyIn(phonePath, temporary, item.Size);
  if (!copy) {
    (void)platform::Remove(temporary);
    const Error& err = copy.error();
    if (Is(err, errLocal)) {
      if (diskFull(err)) return Fail(err);
      return ioFailed(err, item);
    }
    // A file the manifest lists but the batch lacks, while the batch is
    // still there: the phone's manifest is wrong, not the link.
    if (Is(err, ErrNotFound) && protocol::Exists(*t, dir + "/manifest.json")) return invalid;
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

  std::string rel = joinRel(folder.Rel, *final);
  int64_t mtime = 0;
  if (auto info = platform::Stat(local + "/" + *final)) mtime = info->mtime_ns;
  folder.Files.push_back(File{rel, copy->bytes, mtime, *sha, "", false});
  res.Received++;
  res.ReceivedBytes += copy->bytes;
  emit(
      Event{{"event", "received"}, {"path", rel}, {"bytes", copy->bytes}, {"itemId", item.ItemID}});
  // No content-check verdict: the next hashing runs the check on the new file.
  if (auto ok = l.add("hash", *sha, "", rel, "", copy->bytes, mtime, ""); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  if (auto ok = l.add("synced", *sha, item.ItemID, rel, "", copy->bytes, 0, ""); !ok) {
    return Fail(localError(std::move(ok).error()));
  }
  return itemAnswer{protocol::kSaved, ""};
}

session::itemAnswer session::ioFailed(const Error& failure, const protocol::OutItem& item) {
  emit(Event{
      {"event", "error"}, {"itemId", item.ItemID}, {"name", item.Name}, {"error", failure.text()}});
  return itemAnswer{protocol::kFailed, "io"};
}

cvn::Result<session::copied> session::copyIn(const std::string& phonePath,
                                             const std::string& localPath, int64_t limit) {
  auto source = t->Open(phonePath);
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
  if (!hasher) hasher = std::make_unique<HashPipe>(kCopyChunk);
  HashPipe& digest = *hasher;
  if (!digest.ready()) {
    (void)from->Close();
    (void)to->Close();
    return Fail(localError(Error("sha256 unavailable")));
  }
  pullCount counted{*this};
  copied out;
  std::optional<Error> phoneFailure, localFailure;
  // From a phone that is a local folder the kernel copies, and the digest
  // reads back what landed in our file: the bytes pass through this process
  // once instead of twice, and the hash is of what is stored. Any failure
  // hands the rest to the copy through memory below, which reports it.
  if (t->Can().KernelCopy) {
    for (;;) {
      std::span<char> buf = digest.next();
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
        } else if (*got == 0) {
          localFailure = Error("read " + to->path() + ": shorter than copied");
        }
        back += got.value_or(0);
      }
      if (localFailure) break;
      digest.hash(*n);
      out.bytes += static_cast<int64_t>(*n);
      counted.add(*n);
      if (out.bytes > limit) break;
    }
  }
  for (;;) {
    if (localFailure || out.bytes > limit) break;
    std::span<char> buf = digest.next();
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
    digest.hash(keep);
    out.bytes += static_cast<int64_t>(keep);
    counted.add(keep);
    if (out.bytes > limit) break;
  }
  // The batch's file-system sync waits for these bytes; starting now
  // overlaps the disk with the next item's copy.
  if (!phoneFailure && !localFailure) (void)to->StartWriteback();
  if (auto ok = to->Close(); !ok && !phoneFailure && !localFailure) {
    localFailure = std::move(ok).error();
  }
  (void)from->Close();
  out.sha256 = digest.finish();
  if (phoneFailure) return Fail(*phoneFailure);
  if (localFailure) return Fail(localError(*localFailure));
  return out;
}

std::unordered_set<std::string>& session::namesOf(const std::string& local) {
  auto it = namesIn.find(local);
  if (it == namesIn.end()) it = namesIn.emplace(local, foldedNames(local)).first;
  return it->second;
}

std::string session::partName(const Dir& folder, const std::string& local, const siblings& parts,
                              const protocol::OutItem& item) {
  const auto& names = namesOf(local);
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

cvn::Result<std::string> session::place(const std::string& temporary, const std::string& local,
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

}  // namespace cvn::sync
