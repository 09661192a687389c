// SPDX-License-Identifier: LicenseRef-proprietary
// The phone's Restore screen: reads "Restore/stream.json", takes the numbered
// pieces in order (deleting each), rebuilds every file from its head, meta
// and data, checks it byte for byte and says how it went in "end.json".
#include <algorithm>

#include "base/path.h"
#include "base/try.h"
#include "phonesim/sim.h"
#include "platform/platform.h"
#include "protocol/backup.h"
#include "protocol/envelope.h"
#include "protocol/names.h"

namespace cvn::phonesim {
namespace {

constexpr const char* kArea = "Restore";
constexpr size_t kChunk = size_t{1} << 20;

std::string in(const std::string& name) {
  return std::string(kArea) + "/" + name;
}

std::string piece(int64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "%06lld.seg", static_cast<long long>(n));
  return name;
}

const protocol::Entry* find(const std::vector<protocol::Entry>& entries, const std::string& name) {
  for (const auto& e : entries) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

// Fills buf as far as the reader goes; the count read.
Result<size_t> readFull(Reader& r, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = TRY(r.Read(buf.subspan(got)));
    if (n == 0) break;
    got += n;
  }
  return got;
}

Result<bool> sameBytes(const std::string& a, const std::string& b) {
  auto fa = TRY(platform::OpenRead(a));
  auto fb = TRY(platform::OpenRead(b));
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    size_t na = TRY(readFull(*fa, ba));
    size_t nb = TRY(readFull(*fb, bb));
    if (na != nb || !std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin())) {
      return false;
    }
    if (na == 0) return true;
  }
}

// A piece numbered at most taken: pieces of a new stream, as this phone
// removes each piece it takes.
bool restartedPieces(const std::vector<protocol::Entry>& entries, int64_t taken) {
  for (const auto& e : entries) {
    if (e.Dir || e.Name.size() != 10 || !e.Name.ends_with(".seg")) continue;
    int64_t n = 0;
    bool digits = true;
    for (size_t i = 0; i < 6; i++) {
      digits = digits && e.Name[i] >= '0' && e.Name[i] <= '9';
      n = n * 10 + (e.Name[i] - '0');
    }
    if (digits && n <= taken) return true;
  }
  return false;
}

// Moves the cursor past parts that are complete (also empty ones).
void advance(RestoreRun& r) {
  while (r.left == 0 && !(r.datas && r.at == r.files.size())) {
    if (r.at < r.files.size()) r.at++;
    if (r.at == r.files.size() && !r.datas) {
      r.datas = true;
      r.at = 0;
    }
    if (r.at == r.files.size()) return;
    const auto& f = r.files[r.at];
    r.left = r.datas ? f.size - f.head - f.meta : f.meta;
  }
}

}  // namespace

Result<std::string> Sim::readStream() {
  auto opened = TRY(link_.Open(in("stream.json")));
  auto text = ReadAll(*opened, kChunk);
  (void)opened->Close();
  return text;
}

Status Sim::writeEnd(const std::string& state, const std::string& reason) {
  restore_.active = false;
  return protocol::WriteJSON(link_, in("end.json"),
                             json::Json(protocol::RestoreEnd{state, reason}));
}

Result<bool> Sim::restoreStep() {
  auto entries = link_.List(kArea);
  if (!entries) return false;
  if (find(*entries, "stream.json") == nullptr) {
    restore_.active = false;  // no Restore asked for, or the computer's stream is gone
    return false;
  }
  if (find(*entries, "end.json") != nullptr) return false;
  std::string text;
  if (restore_.active) {
    // The computer may give a stream up and write the next one between two
    // looks: its pieces start again at one, or its stream differs.
    text = TRY(readStream());
    if (text != restore_.stream || restartedPieces(*entries, restore_.taken)) {
      restore_.active = false;
    }
  } else {
    text = TRY(readStream());
  }
  if (!restore_.active) {
    protocol::RestoreStream stream;
    if (auto ok = json::Decode(text, stream); !ok) {
      TRY(writeEnd("failed", "stream.json: " + ok.error().Text()));
      return true;
    }
    restore_ = RestoreRun{};
    restore_.active = true;
    restore_.stream = std::move(text);
    std::string dir = path::Join(stateDir_, "restored");
    TRY(platform::RemoveAll(dir));
    TRY(platform::MkdirAll(dir, 0700));
    for (const auto& f : stream.Files) {
      auto head = protocol::FromBase64(f.Head);
      if (!protocol::ValidName(f.Name) || !head || f.Meta < 0 ||
          static_cast<int64_t>(head->size()) + f.Meta > f.Size) {
        TRY(writeEnd("failed", "stream.json describes " + f.Name + " wrongly"));
        return true;
      }
      RestoreRun::file rf{f.Name, f.Size, static_cast<int64_t>(head->size()), f.Meta,
                          path::Join(dir, f.Name)};
      TRY(platform::WriteFile(rf.out, *head, 0600));
      restore_.files.push_back(std::move(rf));
    }
    // "-": a phone for benchmarks that drops what it takes.
    if (o_.RestoreExpect == "-") {
      for (auto& f : restore_.files) {
        TRY(platform::Remove(f.out));
        f.out.clear();
      }
    }
    restore_.left = restore_.files.empty() ? 0 : restore_.files[0].meta;
    advance(restore_);
  }
  if (!o_.RestoreTakes) return false;
  bool took = false;
  for (;;) {
    // All parts in: every file must be the one expected.
    if (restore_.datas && restore_.at == restore_.files.size()) {
      TRY(endRestore());
      return true;
    }
    auto now = link_.List(kArea);
    if (!now) return took;
    // A new stream's first pieces may have come since the look above: its
    // next number is no piece of the stream taken so far.
    if (restartedPieces(*now, restore_.taken)) {
      restore_.active = false;
      return took;
    }
    const protocol::Entry* e = find(*now, piece(restore_.taken + 1));
    if (e == nullptr || e->Dir) return took;
    if (!TRY(takeRestorePiece(e->Name))) return true;
    took = true;
  }
}

Result<bool> Sim::takeRestorePiece(const std::string& name) {
  RestoreRun& r = restore_;
  auto opened = TRY(link_.Open(in(name)));
  std::vector<char> buf(kChunk);
  for (;;) {
    size_t n = TRY(readFull(*opened, buf));
    if (n == 0) break;
    size_t at = 0;
    while (at < n) {
      advance(r);
      if (r.datas && r.at == r.files.size()) {
        TRY(writeEnd("failed", "more bytes came than stream.json announced"));
        return false;
      }
      size_t k = static_cast<size_t>(std::min<int64_t>(r.left, static_cast<int64_t>(n - at)));
      if (!r.files[r.at].out.empty()) {
        auto out = TRY(platform::OpenAppend(r.files[r.at].out, 0600));
        TRY(out->Write(std::string_view(buf.data() + at, k)));
        TRY(out->Close());
      }
      at += k;
      r.left -= static_cast<int64_t>(k);
    }
  }
  (void)opened->Close();
  TRY(link_.RemoveAll(in(name)));
  r.taken++;
  advance(r);
  return true;
}

Status Sim::endRestore() {
  if (o_.RestoreExpect == "-") return writeEnd("restored", "");
  std::string expect = o_.RestoreExpect.empty() ? path::Join(stateDir_, "made") : o_.RestoreExpect;
  for (const auto& f : restore_.files) {
    auto same = sameBytes(f.out, path::Join(expect, f.name));
    if (!same) return writeEnd("failed", "no " + f.name + " to compare with");
    if (!*same) return writeEnd("failed", f.name + " differs from the Backup");
  }
  return writeEnd("restored", "");
}

}  // namespace cvn::phonesim
