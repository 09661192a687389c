// SPDX-License-Identifier: LicenseRef-proprietary
// Android fast mode: the link through the adb server of Google's
// platform-tools. Files move through the sync service, renames and removals
// run as shell commands on the phone, inside "/sdcard/Download/Ondrel Export".
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::links::adb {

inline constexpr Sentinel ErrNoAdbServer{"no adb server"};
// Callers offer the download when they see this one.
inline constexpr Sentinel ErrNoPlatformTools{
    "no adb server, and Google's platform-tools are not downloaded yet"};

// The phone's exchange folder.
inline constexpr const char* kExportFolder = "/sdcard/Download/Ondrel Export";

// The phones the adb server knows, in its order, each with its state:
// "ready", "app_missing", "unauthorized" or "error".
Result<std::vector<protocol::Device>> List();
// The phone with this serial, or the only ready one for an empty serial.
Result<protocol::TransportPtr> Open(const std::string& serial);

// Makes sure an adb server answers, starting one from the tools in home
// (or an adb on PATH); ErrNoPlatformTools when there is neither.
Status Start(const std::string& home);
// As Start, downloading the platform-tools into home first when they are
// missing. One at a time per process.
Status Setup(const std::string& home);
// Where the tools live: home/platform-tools.
std::string ToolsFolder(const std::string& home);
// The host the tools are downloaded from, for messages.
std::string DownloadHost();

// The phone with one serial. Each operation opens its own connection to the
// server and closes it; nothing is held between them.
class Transport : public protocol::Transport {
 public:
  explicit Transport(std::string serial) : serial_(std::move(serial)) {}

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override;
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  // Files go one at a time: the server carries every stream to the phone
  // over one transport anyway.
  protocol::Abilities Can() const override { return {}; }
  // Many files over one sync connection, without a round trip each.
  std::unique_ptr<protocol::BatchWriter> Batch() override;

  const std::string& Serial() const { return serial_; }

 private:
  std::string serial_;
};

}  // namespace cvn::links::adb
