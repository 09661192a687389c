// SPDX-License-Identifier: LicenseRef-proprietary
#include "window/view.h"

namespace cvn::window {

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

}  // namespace cvn::window
