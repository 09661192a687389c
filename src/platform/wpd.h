// SPDX-License-Identifier: LicenseRef-proprietary
// Windows Portable Devices: the system's service for phones plugged in for
// file transfer (MTP), in our own types. Windows only. Every call runs on
// one thread of the process that holds COM's multithreaded apartment for the
// program's whole life; callers on any thread wait for their turn there.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cvn::platform::wpd {

// The system has no Windows Portable Devices (wine has none): a state of
// the system, not a fault of a phone.
inline constexpr Sentinel ErrUnavailable{"the MTP service is unavailable"};
// The device went away: unplugged, or its driver stopped answering.
inline constexpr Sentinel ErrGone{"the device is gone"};

// An HRESULT as our error, "Windows Portable Devices: HRESULT 0x80070490",
// with the identity it stands for: ErrNotFound (a missing file, path or
// element), ErrPermission (access denied), ErrGone, ErrUnavailable (the
// classes are not registered).
Error FromHresult(uint32_t hr);

// A device as the device manager knows it, without opening it.
struct DeviceName {
  std::string Path;  // the Plug and Play device path
  std::string FriendlyName, Manufacturer, Description;
};
// The devices plugged in now (the manager's list refreshed first).
Result<std::vector<DeviceName>> Devices();

// The device object's own properties; a missing one is empty.
struct DeviceInfo {
  std::string Protocol, Manufacturer, Model, SerialNumber, FriendlyName;
};

struct ObjectInfo {
  std::string ID;
  std::string Name;          // the object name
  std::string OriginalName;  // the file name, where the object has one
  bool Folder = false;       // a folder, or a functional object such as a storage
  int64_t Size = 0;          // 0 where not given
};

// A stream of one object's data: a read stream, or the write stream of a
// new object that exists only once committed.
class Stream {
 public:
  virtual ~Stream() = default;  // releases the stream, uncommitted
  // Up to buf.size() bytes; 0 at the end.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // The bytes the device took, at most data.size().
  virtual Result<size_t> Write(std::string_view data) = 0;
  // The written object, made whole on the device.
  virtual Status Commit() = 0;
};

// One open device. Closing releases everything it holds; closing twice does nothing more.
class Device {
 public:
  virtual ~Device() = default;
  virtual DeviceInfo Info() = 0;
  // The ids of the direct children of an object, in the device's order; the
  // empty id is the device itself, whose children are its storages.
  virtual Result<std::vector<std::string>> Children(const std::string& parent) = 0;
  virtual Result<ObjectInfo> Object(const std::string& id) = 0;
  // The bytes a storage holds.
  virtual Result<uint64_t> Capacity(const std::string& storage) = 0;
  virtual Result<std::unique_ptr<Stream>> Read(const std::string& id) = 0;
  // A new file object of exactly size bytes, made whole by its stream's Commit.
  virtual Result<std::unique_ptr<Stream>> Create(const std::string& parent, const std::string& name,
                                                 uint64_t size) = 0;
  virtual Status Mkdir(const std::string& parent, const std::string& name) = 0;
  // A new file name for the object.
  virtual Status Rename(const std::string& id, const std::string& name) = 0;
  // The object and everything under it.
  virtual Status Remove(const std::string& id) = 0;
  virtual void Close() = 0;
};

// Opens the device at path as the client clientName, major version major.
// Failures read "open <path>: <cause>".
Result<std::unique_ptr<Device>> Open(const std::string& path, const std::string& clientName,
                                     uint32_t major);

}  // namespace cvn::platform::wpd
