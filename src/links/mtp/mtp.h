// SPDX-License-Identifier: LicenseRef-proprietary
// Android phones plugged in for file transfer (MTP). MTP knows objects with
// ids, not paths, so every path is walked by name from the app's exchange
// folder "Download/Ondrel Export" on one of the phone's storages. MTP needs
// a file's size before its data: the link offers the sized create, and
// spools a write of unknown size to a temporary file first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "links/mtp/conn.h"
#include "protocol/device.h"
#include "protocol/transport.h"

namespace cvn::links::mtp {

// The Android phones on the cable, each "ready", "locked", "app_missing" or "error".
Result<std::vector<protocol::Device>> List();
// The phone with this id, or the only ready one for an empty id.
Result<protocol::TransportPtr> Open(const std::string& id);
// Whether an Apple device is on the USB cable.
bool AppleOnCable();

class batchWriter;

class Transport : public protocol::Transport, public protocol::SizedCreator {
 public:
  explicit Transport(std::unique_ptr<detail::conn> c) : c_(std::move(c)) {}

  // CreateSized with an unknown size: spooled through a temporary file.
  Result<std::unique_ptr<Writer>> Create(const std::string& path) override;
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  // A missing path is success; "." is the exchange folder itself.
  Status RemoveAll(const std::string& path) override;
  // Within one folder only.
  Status Rename(const std::string& from, const std::string& to) override;
  Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t size) override;
  // One session per phone, and its readers are no local files.
  protocol::Abilities Can() const override { return {}; }
  protocol::SizedCreator* Sized() override { return this; }
  // A batch's files with one walk and listing per folder, not two per file.
  std::unique_ptr<protocol::BatchWriter> Batch() override;
  Status Close() override;

  // The phone's first storage in bytes, where the connection tells.
  std::optional<int64_t> Capacity() { return c_->capacity(); }
  // The object at path, walked to without creating anything ("." is the
  // exchange folder).
  Status Find(const std::string& path);

 private:
  friend class batchWriter;
  Result<detail::object> walk(const std::string& path, bool create);
  Result<detail::object> step(const detail::object& parent, const std::string& name, bool create);
  Result<detail::object> child(const std::string& parent, const std::string& name);
  Result<detail::object> exportFolder(bool create);
  Status removeChild(const std::string& parent, const std::string& name);
  void forgetExport();

  std::unique_ptr<detail::conn> c_;
  std::mutex mu_;       // guards export_
  std::string export_;  // the exchange folder's id; empty until found
  bool closed_ = false;
};

}  // namespace cvn::links::mtp
