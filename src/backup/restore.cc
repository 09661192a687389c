// SPDX-License-Identifier: LicenseRef-proprietary
// Streaming a Backup chain to the phone's Restore area: "stream.json" with
// every file's head, then numbered pieces carrying all metas and then all
// datas, never more than two waiting, until the phone writes "end.json".
#include <thread>

#include "backup/backup.h"
#include "base/path.h"
#include "base/quote.h"
#include "base/try.h"
#include "platform/platform.h"
#include "protocol/envelope.h"

namespace cvn::backup {

using namespace cvn::folder;
using namespace cvn::sync;
using namespace cvn::folder::detail;
using namespace cvn::sync::detail;
using namespace detail;
namespace {

constexpr int kMostWaiting = 2;
constexpr size_t kEndLimit = size_t{1} << 20;

// The phone wrote "end.json" with "restored"; success once every piece is out.
inline constexpr Sentinel ErrRestoreEnded{"restore_failed"};

std::string in(const std::string& name) {
  return std::string(kRestoreArea) + "/" + name;
}

// A reader over bytes that stay where they are.
class spanReader : public Reader {
 public:
  explicit spanReader(std::string_view data) : data_(data) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  std::optional<int64_t> Remaining() const override {
    return static_cast<int64_t>(data_.size() - pos_);
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

Status readEnd(protocol::Transport& t) {
  const std::string path = in("end.json");
  auto opened = t.Open(path);
  if (!opened) return Wrapf("read " + path, std::move(opened).error());
  auto text = ReadAll(**opened, kEndLimit);
  (void)(*opened)->Close();
  if (!text) return Wrapf("read " + path, std::move(text).error());
  protocol::RestoreEnd end;
  if (auto ok = json::Decode(*text, end); !ok) return Wrapf("read " + path, std::move(ok).error());
  if (end.State == "restored") return Fail(ErrRestoreEnded);
  return Fail("restore_" + end.State + ": the phone's Restore ended (" +
              (end.Reason.empty() ? std::string("error") : end.Reason) + ")");
}

struct pieceWriter {
  protocol::Transport& t;
  std::chrono::nanoseconds poll;
  std::vector<char> buf;
  size_t used = 0;
  int64_t count = 0;  // pieces written
  int64_t total = 0;  // bytes written in pieces
  std::function<void()> progress;
  bool seen = false;  // the phone has taken a piece

  // Looks at the Restore area until check accepts the count of waiting
  // pieces; an end or a dropped Restore found on the way is returned.
  Status until(const std::function<bool(int64_t)>& check) {
    for (;;) {
      auto listed = t.List(kRestoreArea);
      std::vector<protocol::Entry> entries;
      if (listed) {
        entries = std::move(*listed);
      } else if (!Is(listed.error(), ErrNotFound)) {
        return Fail(std::move(listed).error());
      }
      bool end = false, stream = false;
      int64_t waiting = 0;
      for (const auto& e : entries) {
        end = end || e.Name == "end.json";
        stream = stream || e.Name == "stream.json";
        if (e.Name.ends_with(".seg")) waiting++;
      }
      if (end) return readEnd(t);
      if (!stream) return Fail(ErrRestoreStopped);
      if (!seen && waiting < count) {
        seen = true;
        progress();
      }
      if (check(waiting)) return {};
      std::this_thread::sleep_for(poll);
    }
  }

  Status flush() {
    if (used == 0) return {};
    TRY(until([](int64_t waiting) { return waiting < kMostWaiting; }));
    count++;
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.seg", static_cast<long long>(count));
    spanReader piece(std::string_view(buf.data(), used));
    if (auto wrote = protocol::WriteFile(t, in(name), piece); !wrote) {
      // The phone's end or stop, when already there, explains the failure best.
      TRY(until([](int64_t) { return true; }));
      return wrote;
    }
    total += static_cast<int64_t>(used);
    used = 0;
    if (seen) progress();
    return {};
  }

  Status copyFrom(const std::string& file, int64_t offset, int64_t length) {
    auto f = TRY(platform::OpenRead(file));
    while (length > 0) {
      size_t room = std::min<int64_t>(static_cast<int64_t>(buf.size() - used), length);
      size_t n = TRY(f->ReadAt(std::span<char>(buf.data() + used, room), offset));
      if (n == 0) return Fail("read " + file + ": the file ends early");
      used += n;
      offset += static_cast<int64_t>(n);
      length -= static_cast<int64_t>(n);
      if (used == buf.size()) TRY(flush());
    }
    return {};
  }
};

// Everything after "stream.json": the pieces and the wait for the phone's end.
Status streamChain(protocol::Transport& t, const std::string& backupFolder,
                   const RestoreOptions& opts, const BackupRow& row, int64_t piece,
                   const std::vector<backupSpans>& spans) {
  auto emit = [&](const Event& e) {
    if (opts.Emit) opts.Emit(e);
  };
  emit(Event{{"event", "restore"}, {"state", "waiting"}});

  pieceWriter w{t, opts.Poll, std::vector<char>(static_cast<size_t>(piece)), 0, 0, 0, {}, false};
  w.progress = [&] {
    emit(Event{
        {"event", "restore"}, {"state", "sending"}, {"sentBytes", w.total}, {"bytes", row.Bytes}});
  };
  for (size_t i = 0; i < spans.size(); i++) {
    const auto head = static_cast<int64_t>(spans[i].head.size());
    TRY(w.copyFrom(path::Join(backupFolder, row.Files[i]), head, spans[i].meta));
  }
  for (size_t i = 0; i < spans.size(); i++) {
    const int64_t from = static_cast<int64_t>(spans[i].head.size()) + spans[i].meta;
    TRY(w.copyFrom(path::Join(backupFolder, row.Files[i]), from, spans[i].size - from));
  }
  TRY(w.flush());
  auto ended = w.until([](int64_t) { return false; });
  if (!ended && Is(ended.error(), ErrRestoreEnded)) return {};
  return ended;
}

}  // namespace

bool RestoreOwned(const std::string& given) {
  std::string name = given;
  if (name.ends_with(".part")) name.resize(name.size() - 5);
  if (name == "stream.json" || name == "end.json") return true;
  if (name.size() != 10 || !name.ends_with(".seg")) return false;
  for (int i = 0; i < 6; i++) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

Status ClearRestore(protocol::Transport& t) {
  auto listed = t.List(kRestoreArea);
  if (!listed) {
    if (Is(listed.error(), ErrNotFound)) return {};
    return Fail(std::move(listed).error());
  }
  std::optional<Error> first;
  for (const auto& e : *listed) {
    if (!RestoreOwned(e.Name)) continue;
    if (auto ok = t.RemoveAll(in(e.Name)); !ok && !first) first = ok.error();
  }
  if (first) return Fail(*first);
  return {};
}

Status RestoreToPhone(protocol::Transport& t, const std::string& backupFolder,
                      const RestoreOptions& opts, const BackupRow& row) {
  int64_t piece = opts.Piece > 0 ? opts.Piece : kDefaultPiece;
  TRY(ClearRestore(t));
  protocol::RestoreStream stream;
  std::vector<backupSpans> spans;
  for (const auto& name : row.Files) {
    if (!BackupFileName(name)) return Fail("bad Backup name " + Quote(name));
    auto parts = backupParts(path::Join(backupFolder, name));
    if (!parts) return Wrapf(name, std::move(parts).error());
    stream.Files.push_back({name, parts->size, protocol::Base64(parts->head), parts->meta});
    spans.push_back(std::move(*parts));
  }
  TRY(protocol::WriteJSON(t, in("stream.json"), json::Json(stream)));
  auto streamed = streamChain(t, backupFolder, opts, row, piece, spans);
  // A stream the computer gives up is taken back: the phone ends its Restore
  // instead of waiting for pieces that never come, and sees the next
  // Restore's stream as a new one.
  if (!streamed) (void)t.RemoveAll(in("stream.json"));
  return streamed;
}

}  // namespace cvn::backup
