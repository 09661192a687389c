// SPDX-License-Identifier: LicenseRef-proprietary
// What the MTP link needs of one connected phone: objects with ids, found
// by listing children. The libmtp connection implements it; tests put a
// folder behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "protocol/device.h"

namespace cvn::links::mtp::detail {

// The phone is locked or charging only: it shows no storage at all.
inline constexpr Sentinel ErrNoStorage{
    "the phone shows no storage: unlock it and pick File transfer"};
// A listing of a parent object failed; the object's id may be stale (the
// phone was plugged in again). Marks the failure without changing its text.
inline constexpr Sentinel ErrStale{"listing failed"};

struct object {
  std::string id;  // the device's object id as text
  std::string name;
  bool dir = false;  // folders and the device's storages
  int64_t size = 0;  // 0 for folders
};

class conn {
 public:
  virtual ~conn() = default;
  // The direct children of an object; the empty id is the device itself,
  // whose children are its storages.
  virtual Result<std::vector<object>> children(const std::string& id) = 0;
  virtual Result<std::unique_ptr<Reader>> read(const std::string& id) = 0;
  // A new file object of exactly size bytes (the link spools writes of
  // unknown size itself, so size is never negative here).
  virtual Result<std::unique_ptr<Writer>> create(const std::string& parent, const std::string& name,
                                                 int64_t size) = 0;
  virtual Status mkdir(const std::string& parent, const std::string& name) = 0;
  virtual Status rename(const std::string& id, const std::string& name) = 0;
  // The object and everything under it.
  virtual Status remove(const std::string& id) = 0;
  virtual Status Close() = 0;
  // Bytes of the first storage, where the connection can tell.
  virtual std::optional<int64_t> capacity() { return std::nullopt; }
};

// One phone found on the cable, and how to open it.
struct phone {
  protocol::Device device;
  std::function<Result<std::unique_ptr<conn>>()> open;
};

// A write stream whose size was given up front. Refuses a write past the
// size, and a close with bytes owed abandons the object and fails: either
// way nothing half-written stays on the phone.
class owedWriter : public Writer {
 public:
  explicit owedWriter(int64_t size) : left_(size) {}
  Status Write(std::string_view data) final;
  Status Close() final;

 protected:
  // Hands bytes on to the phone.
  virtual Status put(std::string_view data) = 0;
  // All bytes were given: make the object whole.
  virtual Status commit() = 0;
  // Bytes are owed: drop what was sent, leaving no object.
  virtual void abandon() = 0;

 private:
  int64_t left_;
  bool closed_ = false;
  std::optional<Error> failed_;  // the first failed put
};

// The phones the listing sees; replaceable so that tests list fakes.
using phoneLister = std::function<Result<std::vector<phone>>()>;
phoneLister& listPhones();

// The phones that the system's MTP service finds, Apple devices left out:
// libmtp on Linux, Windows Portable Devices on Windows.
Result<std::vector<phone>> systemPhones();
// Whether the system sees an Apple device on the cable.
bool appleOnSystemCable();

// The phones that libmtp finds (Apple devices left out).
Result<std::vector<phone>> libmtpPhones();

// Whether a USB device of Apple's (vendor 05ac) is listed under sysRoot
// (normally /sys/bus/usb/devices).
bool appleOnCableUnder(const std::string& sysRoot);

}  // namespace cvn::links::mtp::detail
