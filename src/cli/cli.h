// SPDX-License-Identifier: LicenseRef-proprietary
// The whole command language of cvn: one entry, Run, over an injectable
// environment. The window calls the same Run in-process with --json.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "folder/tree.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::cli {

// "dev" unless the build sets it; the console build sets "0.1.0".
extern std::string Version;

struct Env {
  // Unset: the process's standard output, and then Stderr is always the
  // process's standard error. A caller that sets Stdout sets Stderr too.
  std::ostream* Stdout = nullptr;
  std::ostream* Stderr = nullptr;
  std::string Home;  // unset: DefaultHome()
  // Opens a phone spec; unset: links::OpenPhone.
  std::function<Result<protocol::TransportPtr>(const std::string&)> Open;
  std::chrono::nanoseconds Poll{0};  // unset: 100 ms
  folder::OnReading OnReading;       // unset: no reading progress is reported
  using Devices = Result<std::vector<protocol::Device>>;
  std::function<Devices()> IPhones;   // unset: the iPhone listing
  std::function<Devices()> Androids;  // unset: the MTP listing
  std::function<bool()> Apple;        // unset: whether an Apple device is on the cable
  // The phones in fast mode; unset: adbDevices.
  std::function<Devices(const std::string& home)> ADBs;
  // Starts adb, downloading the tools first with setup; unset: startADB.
  std::function<Status(const std::string& home, bool setup)> ADB;
};

// Does one command and returns the process exit code. Never throws.
int Run(const std::vector<std::string>& words, Env env);

namespace detail {
// The exit code of a run state: 0 done, 3 not enough space, 2 waiting on the phone, 1 otherwise.
int exitCode(const std::string& state);

// The usage text, ending with one line end.
const std::string& usage();

// The phones over USB debugging, after starting adb; the fast-mode message
// when adb has never been set up.
Env::Devices adbDevices(const std::string& home);
// With setup, downloads the platform-tools when missing; then starts adb.
Status startADB(const std::string& home, bool setup);
// "fast mode needs Google's platform-tools: run cvn fast setup ...".
std::string fastModeMessage(const std::string& home);
}  // namespace detail

}  // namespace cvn::cli
