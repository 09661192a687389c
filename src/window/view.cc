// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/view.h"

#include <algorithm>
#include <string>

namespace cvn::window {

// Turns the window's snapshot types into JSON and answers the page with the whole View or with a
// patch from a version it already holds. The to_json overloads nest: the one for View draws in
// those for Devices, Run, Progress and the rest. ViewVersions::Answer keeps the latest Views under
// its lock and calls ViewPatch, where diff() walks objects by key and passes lists to diffRows(),
// which comes back to diff() for a row changed in place. The operations must be applied in the
// order given, since each list index counts on the ones before it having been done.
void to_json(json::Json& j, const Phone& p) {
  j = json::Json{{"spec", p.Spec},         {"name", p.Name},         {"model", p.Model},
                 {"platform", p.Platform}, {"link", p.Link},         {"freeBytes", p.FreeBytes},
                 {"capacity", p.Capacity}, {"fastSpec", p.FastSpec}, {"state", p.State}};
}

void to_json(json::Json& j, const Devices& d) {
  j = json::Json{{"phones", json::Array(d.Phones)},
                 {"driverMissing", d.DriverMissing},
                 {"adbMissing", d.ADBMissing}};
}

void to_json(json::Json& j, const FolderRun& f) {
  j = json::Json{{"sent", f.Sent},
                 {"sentBytes", f.SentBytes},
                 {"received", f.Received},
                 {"receivedBytes", f.ReceivedBytes},
                 {"waiting", f.Waiting}};
}

namespace {
template <typename T>
json::Json orNull(const std::optional<T>& v) {
  // An empty value becomes null and not a left-out key, so the set of keys stays the same from one
  // View to the next.
  return v ? json::Json(*v) : json::Json();
}
}  // namespace

void to_json(json::Json& j, const Run& r) {
  json::Json folders = json::Json::object();
  for (const auto& [path, f] : r.Folders)
    folders[path] = f;
  j = json::Json::object();
  j["connected"] = r.Connected;
  j["waitingApproval"] = r.WaitingApproval;
  j["waitingForPhone"] = r.WaitingForPhone;
  j["phoneImporting"] = r.PhoneImporting;
  j["phone"] = orNull(r.Phone);
  j["planned"] = r.Planned;
  j["toPhone"] = r.ToPhone;
  j["toComputer"] = r.ToComputer;
  j["sent"] = r.Sent;
  j["sentBytes"] = r.SentBytes;
  j["received"] = r.Received;
  j["receivedBytes"] = r.ReceivedBytes;
  j["have"] = r.Have;
  j["haveBytes"] = r.HaveBytes;
  j["failed"] = r.Failed;
  j["writtenBytes"] = r.WrittenBytes;
  j["sending"] = r.Sending;
  j["sendingBytes"] = r.SendingBytes;
  j["pulling"] = r.Pulling;
  j["pullingBytes"] = r.PullingBytes;
  j["pullingHave"] = r.PullingHave;
  j["pulledBytes"] = r.PulledBytes;
  j["pinWaiting"] = json::Array(r.PinWaiting);
  j["folders"] = folders;
  j["renamed"] = json::Array(r.Renamed);
  j["newOnComputer"] = json::Array(r.NewOnComputer);
  j["reading"] = orNull(r.Reading);
  j["result"] = r.Result;
}

void to_json(json::Json& j, const Progress& p) {
  j = json::Json{
      {"done", p.Done}, {"confirmed", p.Confirmed}, {"total", p.Total}, {"current", p.Current}};
}

void to_json(json::Json& j, const ScanView& s) {
  j = json::Json{{"running", s.Running}, {"at", s.At}, {"live", s.Live}};
  // Copied after the window's own three keys, so a key of the same name in the result would
  // replace one of them. A result that is not an object adds nothing.
  if (s.Result.is_object()) {
    for (const auto& [key, value] : s.Result.items())
      j[key] = value;
  }
}

void to_json(json::Json& j, const Interrupted& i) {
  j = json::Json{{"at", i.At}, {"toPhone", i.ToPhone}, {"done", i.Done}, {"files", i.Files}};
}

void to_json(json::Json& j, const View& v) {
  json::Json labels = json::Json::object();
  for (const auto& [id, name] : v.Labels)
    labels[id] = name;
  j = json::Json::object();
  j["computer"] = v.Computer;
  j["os"] = v.OS;
  j["folder"] = v.Folder;
  j["devices"] = v.Devices;
  j["phone"] = orNull(v.Phone);
  j["plan"] = v.Plan;
  j["planning"] = v.Planning;
  j["syncing"] = v.Syncing;
  j["looking"] = v.Looking;
  j["mine"] = v.Mine;
  j["run"] = orNull(v.Run);
  j["reading"] = orNull(v.Reading);
  j["stillSecs"] = v.StillSecs;
  j["progress"] = v.Progress;
  j["speed"] = v.Speed;
  j["runSpeed"] = v.RunSpeed;
  j["leftSecs"] = v.LeftSecs;
  j["checkRate"] = v.CheckRate;
  j["started"] = v.Started;
  j["ended"] = v.Ended;
  j["stopped"] = v.Stopped;
  j["interrupted"] = orNull(v.Interrupted);
  j["error"] = v.Error;
  j["reports"] = v.Reports;
  j["labels"] = labels;
  j["scan"] = orNull(v.Scan);
}

namespace {

// A key as one step of a JSON Pointer.
std::string pointerStep(std::string_view key) {
  std::string out;
  for (char c : key) {
    // An unescaped slash inside a key would split it into two steps. Each character is looked at
    // once, so an added "~" is not escaped again: "a/b~c" gives "a~1b~0c".
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

void patchOp(json::Json& ops, const char* op, const std::string& path, const json::Json* value) {
  json::Json o = json::Json::object();
  o["op"] = op;
  o["path"] = path;
  if (value != nullptr) o["value"] = *value;
  ops.push_back(std::move(o));
}

void diff(const json::Json& a, const json::Json& b, const std::string& path, json::Json& ops);

// How far ahead a row taken out or put in is looked for.
constexpr size_t kLookAhead = 8;

// Two lists walked side by side: equal rows are passed over, a row found a
// few places on in the other list means rows put in or taken out before it,
// and any other pair of rows is changed in place.
void diffRows(const json::Json& a, const json::Json& b, const std::string& path, json::Json& ops) {
  const size_t na = a.size(), nb = b.size();
  size_t i = 0, j = 0, k = 0;  // k: the row's place in the list as patched so far
  auto at = [&](size_t n) { return path + "/" + std::to_string(n); };
  while (i < na && j < nb) {
    if (a[i] == b[j]) {
      i++, j++, k++;
      continue;
    }
    size_t out = 0, in = 0;
    // The nearest match wins, and at equal distance the removal. From [A, B, C] to [A, C], B
    // differs from C, but C is one place on in the old list, so out is 1 and B is removed at place
    // 1.
    for (size_t d = 1; d <= kLookAhead && out == 0 && in == 0; d++) {
      if (i + d < na && a[i + d] == b[j]) {
        out = d;
      } else if (j + d < nb && a[i] == b[j + d]) {
        in = d;
      }
    }
    if (out > 0) {
      // k stays put, since each removal moves the next row into the same place: two rows taken out
      // at 3 are "remove" at 3 twice.
      for (; out > 0; out--, i++)
        patchOp(ops, "remove", at(k), nullptr);
    } else if (in > 0) {
      for (; in > 0; in--, j++, k++)
        patchOp(ops, "add", at(k), &b[j]);
    } else {
      // With no match within kLookAhead rows the pair is taken as one row changed in place, so
      // nine new rows put in together can come out as a run of changes with the additions at the
      // end.
      diff(a[i], b[j], at(k), ops);
      i++, j++, k++;
    }
  }
  for (; i < na; i++)
    patchOp(ops, "remove", at(k), nullptr);
  // k is now the length of the patched list, and JSON Patch takes an "add" at that place as an
  // append.
  for (; j < nb; j++, k++)
    patchOp(ops, "add", at(k), &b[j]);
}

void diff(const json::Json& a, const json::Json& b, const std::string& path, json::Json& ops) {
  if (a == b) return;
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items()) {
      if (!b.contains(key)) patchOp(ops, "remove", path + "/" + pointerStep(key), nullptr);
    }
    for (const auto& [key, value] : b.items()) {
      const std::string at = path + "/" + pointerStep(key);
      auto was = a.find(key);
      if (was == a.end()) {
        patchOp(ops, "add", at, &value);
      } else {
        diff(*was, value, at, ops);
      }
    }
    return;
  }
  if (a.is_array() && b.is_array()) {
    diffRows(a, b, path, ops);
    return;
  }
  // Plain values and pairs of different kinds, such as a null phone that became an object, are
  // replaced whole.
  patchOp(ops, "replace", path, &b);
}

}  // namespace

json::Json ViewPatch(const json::Json& before, const json::Json& after) {
  json::Json ops = json::Json::array();
  diff(before, after, "", ops);
  return ops;
}

json::Json ViewVersions::Answer(json::Json view, std::optional<int64_t> since) {
  // Held to the end, because base and current refer into kept_ while the patch is made.
  std::lock_guard lock(mu_);
  // Compared with the newest View only: A, then B, then A again get versions 1, 2 and 3. By then 1
  // has been dropped, and a page still on it gets the whole View.
  if (kept_.empty() || kept_.back().second != view) {
    kept_.emplace_back(++version_, std::move(view));
    while (kept_.size() > 2)
      kept_.pop_front();
  }
  const auto& [now, current] = kept_.back();
  if (since) {
    auto base = std::ranges::find_if(kept_, [&](const auto& k) { return k.first == *since; });
    if (base != kept_.end()) {
      json::Json out = json::Json::object();
      out["version"] = now;
      out["since"] = *since;
      out["patch"] = ViewPatch(base->second, current);
      return out;
    }
  }
  // The version goes into a copy; put into the kept View, it would make the next View, which comes
  // without one, differ even when nothing changed.
  json::Json out = current;
  out["version"] = now;
  return out;
}

}  // namespace cvn::window
