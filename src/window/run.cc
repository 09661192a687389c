// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/run.h"

#include <string_view>

#include "platform/platform.h"

namespace cvn::window::detail {
namespace {

// A missing key and a value of another type both read as empty, so a malformed event never throws
// here.
std::string text(const json::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing or non-numeric values read as 0; a fraction is cut toward zero, 12.7 to 12.
int64_t number(const json::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

std::vector<std::string> texts(const json::Json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

folder::Amount amount(const json::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return {};
  return {number(*it, "files"), number(*it, "bytes"), number(*it, "largestBytes")};
}

folder::Reading reading(const json::Json& e) {
  folder::Reading r{number(e, "files"),
                    number(e, "filesTotal"),
                    number(e, "bytes"),
                    number(e, "bytesTotal"),
                    text(e, "current"),
                    number(e, "leftSecs"),
                    {}};
  if (auto it = e.find("folders"); it != e.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      r.Folders.push_back({text(f, "path"), number(f, "files"), number(f, "bytes"),
                           number(f, "doneFiles"), number(f, "doneBytes")});
    }
  }
  return r;
}

void clearFlight(Run& r) {
  r.Sending.clear();
  r.Pulling.clear();
  r.SendingBytes = r.PullingBytes = r.PulledBytes = 0;
  r.PullingHave = false;
}

// Makes this the one file in flight: anything being sent is dropped, and PulledBytes restarts
// because it counts the pieces of the current file only.
void pulling(Run& r, const std::string& name, int64_t bytes, bool have) {
  r.Sending.clear();
  r.SendingBytes = 0;
  r.Pulling = name;
  r.PullingBytes = bytes;
  r.PullingHave = have;
  r.PulledBytes = 0;
}

void waiting(Run& r, const json::Json& e) {
  const std::string state = text(e, "state");
  if (state == "waiting_for_approval") {
    r.WaitingApproval = true;
  } else if (state == "waiting_for_pin") {
    // With a path, the wait belongs to that file's folder; without one, the event's list replaces
    // the whole of PinWaiting.
    if (auto path = text(e, "path"); !path.empty()) {
      folderOf(r, path).Waiting = true;
    } else {
      r.PinWaiting = texts(e, "collections");
    }
  } else if (state == "waiting_for_phone") {
    r.WaitingForPhone = true;
    r.PhoneImporting = false;
  } else if (state == "phone_importing") {
    r.PhoneImporting = true;
  } else if (state == "phone_imported") {
    r.PhoneImporting = false;
  } else if (state == "phone_back") {
    r.WaitingForPhone = false;
  }
}

// Folds the lines of data; a last line without its line end is folded only
// when final. Returns the count of bytes consumed (complete lines), and sets
// ended when a line over the limit was met.
size_t foldLines(Run& run, std::string_view data, bool final, bool& ended) {
  // pos moves only past lines that are done with, so a caller can resume from the returned count.
  // When a line is over the limit, pos stays at its start.
  size_t pos = 0;
  while (pos < data.size() && !ended) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos && !final) {
      // An unfinished line already over the limit can only grow, so the reading ends without
      // waiting for its line end.
      if (data.size() - pos > kMaxLogLine) ended = true;
      break;
    }
    size_t end = nl == std::string_view::npos ? data.size() : nl;
    if (end - pos > kMaxLogLine) {
      ended = true;
      break;
    }
    // A line that is not a JSON object is skipped but still counts as consumed, so one bad line
    // does not stop the log.
    if (auto event = json::Parse(data.substr(pos, end - pos)); event && event->is_object()) {
      add(run, *event);
    }
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
  }
  return pos;
}

std::string logPath(const std::string& root) {
  return root + "/.cvn/progress.jsonl";
}

// Needs to >= from, since the difference becomes an unsigned size. The loop is there for short
// reads; if the file ends early, the result is shorter than asked and is no error.
Result<std::string> readRange(platform::File& f, int64_t from, int64_t to) {
  std::string out(static_cast<size_t>(to - from), '\0');
  size_t got = 0;
  while (got < out.size()) {
    auto n = f.ReadAt(std::span<char>(out.data() + got, out.size() - got),
                      from + static_cast<int64_t>(got));
    if (!n) return Fail(std::move(n).error());
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace

// For "a/b/c.jpg" the key is "a/b". Looking up a folder creates its entry, so even a waiting event
// makes one.
FolderRun& folderOf(Run& run, const std::string& path) {
  auto slash = path.rfind('/');
  return run.Folders[slash == std::string::npos ? std::string(".") : path.substr(0, slash)];
}

// Expects events in log order, since later ones clear or replace what earlier ones set. An unknown
// kind changes nothing.
void add(Run& r, const json::Json& e) {
  const std::string kind = text(e, "event");
  const std::string path = text(e, "path");
  const int64_t bytes = number(e, "bytes");
  if (kind == "connected") {
    r.Connected = true;
    r.WaitingApproval = false;
    r.Phone.reset();
    if (auto it = e.find("phone"); it != e.end() && it->is_object()) {
      protocol::PhoneInfo p;
      if (json::Decode(it->dump(), p)) r.Phone = p;
    }
  } else if (kind == "waiting") {
    waiting(r, e);
  } else if (kind == "plan") {
    r.Planned = true;
    r.ToPhone = amount(e, "toPhone");
    r.ToComputer = amount(e, "toComputer");
  } else if (kind == "reading") {
    r.Reading = reading(e);
  } else if (kind == "sending") {
    clearFlight(r);
    r.Sending = path;
    r.SendingBytes = bytes;
  } else if (kind == "written") {
    // Counts pieces as they are written, while "sent" below counts the whole file again in
    // SentBytes; the two totals must not be added together.
    r.WrittenBytes += bytes;
  } else if (kind == "sent") {
    r.Sent++;
    r.SentBytes += bytes;
    auto& f = folderOf(r, path);
    f.Sent++;
    f.SentBytes += bytes;
    f.Waiting = false;
    // Only the file that was sent leaves the flight; a "sending" for another path may have come
    // first.
    if (r.Sending == path) {
      r.Sending.clear();
      r.SendingBytes = 0;
    }
  } else if (kind == "pulling") {
    pulling(r, text(e, "name"), bytes, false);
  } else if (kind == "pulled") {
    r.PulledBytes += bytes;
  } else if (kind == "have") {
    pulling(r, text(e, "name"), bytes, true);
    r.Have++;
    r.HaveBytes += bytes;
  } else if (kind == "received") {
    // Resets PulledBytes before the whole file goes into ReceivedBytes, so a sum of both does not
    // count its pieces twice.
    pulling(r, path, bytes, false);
    r.Received++;
    r.ReceivedBytes += bytes;
    auto& f = folderOf(r, path);
    f.Received++;
    f.ReceivedBytes += bytes;
  } else if (kind == "failed") {
    // The pieces of a failed file are dropped, as no whole-file count will follow for them.
    r.PulledBytes = 0;
    r.Failed++;
  } else if (kind == "collection") {
    const std::string action = text(e, "action"), name = text(e, "name");
    if (action == "renamed" && !name.empty()) r.Renamed.push_back(name);
    if (action == "created" && text(e, "side") == "computer") r.NewOnComputer.push_back(path);
  } else if (kind == "result") {
    clearFlight(r);
    auto it = e.find("result");
    r.Result = it != e.end() && it->is_object() ? *it : json::Json();
    r.PhoneImporting = false;
    // The result's list is final: it replaces the one from waiting events, and empties it when the
    // result names none.
    if (r.Result.is_object()) r.PinWaiting = texts(r.Result, "pinWaiting");
  }
}

std::optional<Run> readRun(const std::string& root) {
  auto data = platform::ReadFile(logPath(root));
  if (!data) return std::nullopt;
  Run run;
  bool ended = false;
  // The run is read once, so a last line without its line end is folded too.
  foldLines(run, *data, true, ended);
  return run;
}

std::optional<Run> runLog::read(const std::string& root) {
  const std::string path = logPath(root);
  auto file = platform::OpenRead(path);
  if (!file) {
    *this = runLog();
    return std::nullopt;
  }
  auto info = platform::Stat(path);
  if (!info) {
    *this = runLog();
    return std::nullopt;
  }
  // Any of these means another log than the one folded so far. A size below offset_ shows that it
  // was emptied; from here on, offset_ is at most the size.
  bool fresh = path != path_ || info->Dev != dev_ || info->Ino != ino_ || info->Size < offset_;
  // A log rewritten in place keeps its inode and may already have outgrown offset_, so its first
  // bytes are compared as well.
  if (!fresh && !head_.empty()) {
    auto head = readRange(**file, 0, static_cast<int64_t>(head_.size()));
    fresh = !head || *head != head_;
  }
  if (fresh) {
    *this = runLog();
    path_ = path;
    dev_ = info->Dev;
    ino_ = info->Ino;
  }
  // A short log gives a short head, which is extended up to 64 bytes as the log grows: 40 bytes at
  // first, 64 once the size is 200.
  if (head_.size() < 64 && info->Size > static_cast<int64_t>(head_.size())) {
    if (auto head = readRange(**file, 0, std::min<int64_t>(info->Size, 64))) head_ = *head;
  }
  if (ended_ || info->Size == offset_) return run_;
  auto tail = readRange(**file, offset_, info->Size);
  if (!tail) return run_;
  const size_t used = foldLines(run_, *tail, false, ended_);
  offset_ += static_cast<int64_t>(used);
  // A last line still being written counts as the whole reading would count it.
  std::string_view rest = std::string_view(*tail).substr(used);
  if (ended_ || rest.empty()) return run_;
  // The unfinished line goes into a copy. With offset_ at 100, a size of 130 and the last line end
  // closing byte 120, offset_ becomes 120 and the other 10 bytes touch only the answer; folded
  // into run_, they would count again once the line is complete.
  Run answer = run_;
  bool ended = false;
  foldLines(answer, rest, true, ended);
  return answer;
}

std::optional<folder::PhoneCache> readPhone(const std::string& root) {
  auto data = platform::ReadFile(root + "/.cvn/phone.json");
  if (!data) return std::nullopt;
  folder::PhoneCache cache;
  if (!json::Decode(*data, cache)) return std::nullopt;
  return cache;
}

// Cheap to compare: an append changes the size, and a rewrite to the same size is told by the
// time.
std::string logStamp(const std::string& root) {
  auto info = platform::Stat(logPath(root));
  if (!info) return "";
  return std::to_string(info->Size) + " " + std::to_string(info->MtimeNs);
}

std::string folderStamp(const std::string& root) {
  auto entries = platform::ReadDir(root);
  if (!entries) return "";
  std::string stamp;
  for (const auto& e : *entries) {
    // The folder's own state (.cvn) changes with every plan: not a change.
    if (e.Name.starts_with(".")) continue;
    // A folder A with time 5 and a file b.jpg give "A=5/b.jpg/". Files add only their names, so a
    // change to the contents of one leaves the stamp as it was.
    stamp += e.Name;
    if (e.Info.dir) {
      // Appended in two steps: GCC 12 at -O3 reads `"=" + to_string()` as an overlapping copy.
      stamp += '=';
      stamp += std::to_string(e.Info.MtimeNs);
    }
    stamp += '/';
  }
  return stamp;
}

}  // namespace cvn::window::detail
