// SPDX-License-Identifier: LicenseRef-proprietary
// What the window shows: the phones it can reach and the View snapshot that
// the page asks for about every second and draws as it is.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "folder/phone_cache.h"
#include "folder/plan.h"
#include "folder/reading.h"
#include "protocol/state.h"

namespace cvn::window {

// One phone the window can reach.
struct Phone {
  std::string Spec;       // "spec": the phone spec that opens it
  std::string Name;       // "name"
  std::string Model;      // "model"
  std::string Platform;   // "platform": "ios", "android", or empty for Wi-Fi
  std::string Link;       // "link": "USB 2", "USB 3", "Wi-Fi" or empty
  int64_t FreeBytes = 0;  // "freeBytes": always 0 here
  int64_t Capacity = 0;   // "capacity"
  std::string FastSpec;   // "fastSpec": the same phone over USB debugging, or empty
  std::string State;      // "state": "ready" means a Sync can start
};
void to_json(json::Json& j, const Phone& p);

struct Devices {
  std::vector<Phone> Phones;   // "phones", never null
  bool DriverMissing = false;  // "driverMissing"
  bool ADBMissing = false;     // "adbMissing"
};
void to_json(json::Json& j, const Devices& d);

struct FolderRun {
  int64_t Sent = 0;           // "sent"
  int64_t SentBytes = 0;      // "sentBytes"
  int64_t Received = 0;       // "received"
  int64_t ReceivedBytes = 0;  // "receivedBytes"
  bool Waiting = false;       // "waiting": a Locked Collection waits for its PIN
  bool operator==(const FolderRun&) const = default;
};
void to_json(json::Json& j, const FolderRun& f);

// One run as read back from the folder's progress log.
struct Run {
  bool Connected = false;                    // "connected"
  bool WaitingApproval = false;              // "waitingApproval"
  bool WaitingForPhone = false;              // "waitingForPhone"
  bool PhoneImporting = false;               // "phoneImporting"
  std::optional<protocol::PhoneInfo> Phone;  // "phone"
  bool Planned = false;                      // "planned"
  folder::Amount ToPhone;                    // "toPhone"
  folder::Amount ToComputer;                 // "toComputer"
  int64_t Sent = 0;                          // "sent"
  int64_t SentBytes = 0;                     // "sentBytes"
  int64_t Received = 0;                      // "received"
  int64_t ReceivedBytes = 0;                 // "receivedBytes"
  int64_t Have = 0;                          // "have"
  int64_t HaveBytes = 0;                     // "haveBytes"
  int64_t Failed = 0;                        // "failed"
  int64_t WrittenBytes = 0;                  // "writtenBytes"
  std::string Sending;                       // "sending": the file being sent
  int64_t SendingBytes = 0;                  // "sendingBytes"
  std::string Pulling;                       // "pulling": the item being received
  int64_t PullingBytes = 0;                  // "pullingBytes"
  bool PullingHave = false;                  // "pullingHave"
  int64_t PulledBytes = 0;                   // "pulledBytes"
  std::vector<std::string> PinWaiting;       // "pinWaiting"
  std::map<std::string, FolderRun> Folders;  // "folders"
  std::vector<std::string> Renamed;          // "renamed"
  std::vector<std::string> NewOnComputer;    // "newOnComputer"
  std::optional<folder::Reading> Reading;    // "reading"
  json::Json Result;                         // "result": the run's result document, or null
};
void to_json(json::Json& j, const Run& r);

// A running Sync's one measure of progress, that the bar, the byte counts,
// the speed and the time left all come from: bytes written to the phone
// (within the current file too, on this window's own Sync) and bytes taken
// in from it, against what the plan moves. What the phone has confirmed is
// a second, lower mark on the same scale.
struct Progress {
  int64_t Done = 0;       // "done": written to the phone, received, found already here
  int64_t Confirmed = 0;  // "confirmed": confirmed by the phone, received, found already here
  int64_t Total = 0;      // "total": to the phone and to this computer
  int64_t Current = 0;    // "current": written of the file in flight to the phone
};
void to_json(json::Json& j, const Progress& p);

// This window's Sync cut short because its phone went away (off the cable,
// out of the listing): when that was seen and how far the run had got.
struct Interrupted {
  int64_t At = 0;       // "at": Unix milliseconds when the phone was found gone
  bool ToPhone = true;  // "toPhone": the files counted went to the phone, else came here
  int64_t Done = 0;     // "done": of them, files the phone confirmed or this computer took in
  int64_t Files = 0;    // "files": files the run was to move that way
};
void to_json(json::Json& j, const Interrupted& i);

// A scan to show: the scan result's own document ("state", "error",
// "report") with the window's three keys in front.
struct ScanView {
  bool Running = false;  // "running"
  int64_t At = 0;        // "at": Unix milliseconds
  bool Live = false;     // "live": made since the window started, with the phone now present
  json::Json Result = json::Json::object();
};
void to_json(json::Json& j, const ScanView& s);

struct View {
  std::string Computer;                     // "computer": the host name
  std::string OS;                           // "os": "linux", "windows"
  std::string Folder;                       // "folder": empty when none is set
  window::Devices Devices;                  // "devices"
  std::optional<folder::PhoneCache> Phone;  // "phone"
  json::Json Plan;                          // "plan": the plan document, or null
  bool Planning = false;                    // "planning"
  bool Syncing = false;                     // "syncing": a Sync holds the Computer folder
  bool Looking = false;                     // "looking"
  bool Mine = false;                        // "mine": this window's run is in flight
  std::optional<window::Run> Run;           // "run"
  std::optional<folder::Reading> Reading;   // "reading"
  int64_t StillSecs = 0;                    // "stillSecs"
  window::Progress Progress;                // "progress"
  double Speed = 0;                         // "speed": bytes per second, live
  double RunSpeed = 0;                      // "runSpeed": average of the running Sync
  int64_t LeftSecs = 0;                     // "leftSecs"
  double CheckRate = 0;                     // "checkRate": files found on the computer per minute
  int64_t Started = 0;                      // "started": Unix milliseconds, 0 when unset
  int64_t Ended = 0;                        // "ended"
  bool Stopped = false;                     // "stopped": the last run was stopped here
  std::optional<window::Interrupted> Interrupted;  // "interrupted": null unless cut short
  std::string Error;                               // "error"
  std::map<std::string, std::string> Labels;       // "labels": Collection id -> name
  std::optional<ScanView> Scan;                    // "scan"
  bool Reports = false;                            // "reports": a problem-report address is set
};
void to_json(json::Json& j, const View& v);

// The JSON Patch (RFC 6902: "add", "remove" and "replace" operations, each
// path a JSON Pointer) that turns before into after. Its size follows what
// changed: equal values give nothing, objects are compared member by member,
// and two lists are walked side by side, a row found a few places on in the
// other list meaning rows put in or taken out before it, so one row inserted
// into or taken out of a long list is one operation.
json::Json ViewPatch(const json::Json& before, const json::Json& after);

// The View answers of one page, numbered: each View that differs from the
// one before gets the next version. Asked with no version, the answer is the
// whole View with its "version" added; asked with the version the page holds,
// it is {"version": now, "since": that one, "patch": [...]}, the patch empty
// when nothing changed, or the whole View again when that version is no
// longer kept (only the last two are).
class ViewVersions {
 public:
  json::Json Answer(json::Json view, std::optional<int64_t> since);

 private:
  std::mutex mu_;
  int64_t version_ = 0;
  std::deque<std::pair<int64_t, json::Json>> kept_;  // newest last
};

}  // namespace cvn::window
