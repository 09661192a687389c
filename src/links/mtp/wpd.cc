// SPDX-License-Identifier: LicenseRef-proprietary
// The connection to a phone through Windows Portable Devices. Object ids are
// the device's own.
#include "links/mtp/wpd.h"

#include <algorithm>
#include <cctype>

#include "base/try.h"
#include "links/mtp/conn.h"
#include "platform/wpd.h"
#include "protocol/transport.h"

namespace cvn::links::mtp::detail {
namespace {

namespace wpd = platform::wpd;

// Who we are to the device's driver.
constexpr const char* kClientName = "Ondrel";
constexpr uint32_t kClientMajor = 1;

// Passes a success through untouched and sends a failure through linkError, so callers of the
// connection see a vanished device as protocol::ErrConnectionLost.
template <class T>
Result<T> linked(Result<T> r) {
  if (!r) return Fail(linkError(std::move(r).error()));
  return r;
}

class wpdReader : public Reader {
 public:
  explicit wpdReader(std::unique_ptr<wpd::Stream> s) : s_(std::move(s)) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (!s_) return Fail("already closed");
    return linked(s_->Read(buf));
  }
  Status Close() override {
    if (!s_) return Fail("already closed");
    s_.reset();
    return {};
  }

 private:
  std::unique_ptr<wpd::Stream> s_;
};

// The stream of a new object: whole only once committed, so an abandoned
// one leaves nothing on the phone.
class wpdWriter : public owedWriter {
 public:
  wpdWriter(std::unique_ptr<wpd::Stream> s, int64_t size) : owedWriter(size), s_(std::move(s)) {}

 protected:
  Status put(std::string_view data) override {
    // The stream may take fewer bytes than offered, so the rest is offered again: if it takes 4 of
    // 10, the next round starts with the remaining 6.
    while (!data.empty()) {
      size_t n = TRY(linked(s_->Write(data)));
      // Without this check a stream that takes nothing would keep the loop running forever.
      if (n == 0) return Fail("short write: the phone took no more bytes");
      // The min keeps the cut inside the view, since remove_prefix past its end is undefined.
      data.remove_prefix(std::min(n, data.size()));
    }
    return {};
  }
  Status commit() override {
    auto done = linked(s_->Commit());
    // The stream is released whether or not the commit worked; done already holds the outcome.
    s_.reset();
    return done;
  }
  void abandon() override { s_.reset(); }

 private:
  std::unique_ptr<wpd::Stream> s_;
};

class wpdConn : public conn {
 public:
  explicit wpdConn(std::unique_ptr<wpd::Device> dev) : dev_(std::move(dev)) {}
  // A connection dropped without an explicit Close still closes its device here.
  ~wpdConn() override { (void)Close(); }

  // One call lists the ids, then each id costs a further call for its details. Apart from a child
  // that has vanished, any failure fails the whole listing, so callers never take a partial list
  // for a complete one.
  Result<std::vector<object>> children(const std::string& id) override {
    auto ids = TRY(linked(dev_->Children(id)));
    std::vector<object> out;
    out.reserve(ids.size());
    for (const auto& child : ids) {
      auto o = dev_->Object(child);
      // Gone between the listing and the look: not a child any more.
      if (!o && Is(o.error(), ErrNotFound)) continue;
      if (!o) return Fail(linkError(std::move(o).error()));
      // The original name wins and Name only fills in when it is empty. The link finds paths by
      // comparing these names, so the choice decides which objects it can find.
      out.push_back(object{.id = o->ID,
                           .name = o->OriginalName.empty() ? o->Name : o->OriginalName,
                           .dir = o->Folder,
                           .size = o->Folder ? 0 : o->Size});
    }
    return out;
  }

  Result<std::unique_ptr<Reader>> read(const std::string& id) override {
    auto s = TRY(linked(dev_->Read(id)));
    return std::unique_ptr<Reader>(std::make_unique<wpdReader>(std::move(s)));
  }

  Result<std::unique_ptr<Writer>> create(const std::string& parent, const std::string& name,
                                         int64_t size) override {
    // Checked before the cast to unsigned, which would turn -1 into 18446744073709551615.
    if (size < 0) return Fail("create " + name + ": the size must be known");
    // The same size goes to the device and to wpdWriter, whose base class holds the caller to it.
    auto s = TRY(linked(dev_->Create(parent, name, static_cast<uint64_t>(size))));
    return std::unique_ptr<Writer>(std::make_unique<wpdWriter>(std::move(s), size));
  }

  Status mkdir(const std::string& parent, const std::string& name) override {
    return linked(dev_->Mkdir(parent, name));
  }
  Status rename(const std::string& id, const std::string& name) override {
    return linked(dev_->Rename(id, name));
  }
  Status remove(const std::string& id) override { return linked(dev_->Remove(id)); }

  Status Close() override {
    if (dev_) dev_->Close();
    return {};
  }

  // The first storage's; 0 where the phone does not tell.
  std::optional<int64_t> capacity() override {
    // The empty id stands for the device, so its children are the storages. A failure here or
    // below gives 0, not an empty optional.
    auto storages = dev_->Children("");
    if (!storages || storages->empty()) return 0;
    auto bytes = dev_->Capacity(storages->front());
    return bytes ? static_cast<int64_t>(*bytes) : 0;
  }

 private:
  std::unique_ptr<wpd::Device> dev_;
};

}  // namespace

std::unique_ptr<conn> wpdConnection(std::unique_ptr<wpd::Device> dev) {
  return std::make_unique<wpdConn>(std::move(dev));
}

wpdSystem theSystem() {
  return {.devices = wpd::Devices, .open = [](const std::string& path) {
            return wpd::Open(path, kClientName, kClientMajor);
          }};
}

bool appleAmong(const std::vector<std::string>& devicePaths) {
  // Takes the path by value because it is lowercased in place: "VID_05AC" and "vid_05ac" both
  // match. The unsigned char parameter matters, since tolower is undefined for negative values
  // other than EOF.
  return std::ranges::any_of(devicePaths, [](std::string p) {
    std::ranges::transform(p, p.begin(), [](unsigned char c) { return std::tolower(c); });
    return p.find("vid_05ac") != std::string::npos;
  });
}

Error linkError(Error err) {
  // Only ErrGone gets the mark, with the original error kept inside it; other errors come back as
  // they were.
  if (Is(err, wpd::ErrGone)) return Error::Mark(protocol::ErrConnectionLost, std::move(err));
  return err;
}

// Each device is opened just long enough to read its details, then closed; p.open opens it again
// when a connection is wanted. Only a failed device listing fails the call.
Result<std::vector<phone>> wpdPhones(const wpdSystem& sys) {
  auto devices = TRY(sys.devices());
  std::vector<phone> out;
  for (const auto& d : devices) {
    auto dev = sys.open(d.Path);
    if (!dev) continue;  // a device that does not open is skipped
    wpd::DeviceInfo info = (*dev)->Info();
    (*dev)->Close();
    // What the opened device reports comes first, and the listing's value fills in where that is
    // empty. Name and Model below follow the same order.
    std::string maker = info.Manufacturer.empty() ? d.Manufacturer : info.Manufacturer;
    // Cameras and players speak PTP or their own; an iPhone is the iPhone link's.
    if (!info.Protocol.starts_with("MTP") || maker.find("Apple") != std::string::npos) continue;
    phone p;
    // Open in list.cc lists again and compares this id, so it has to come out the same each time.
    // Without a serial number the device path serves.
    p.device.ID = info.SerialNumber.empty() ? d.Path : info.SerialNumber;
    p.device.Name = info.FriendlyName.empty() ? d.FriendlyName : info.FriendlyName;
    p.device.Model = info.Model.empty() ? d.Description : info.Model;
    // Captures its own copies of the open function and the path, because the phone outlives both
    // the devices list and sys, which systemPhones passes as a temporary.
    p.open = [open = sys.open, path = d.Path]() -> Result<std::unique_ptr<conn>> {
      auto dev = TRY(linked(open(path)));
      return wpdConnection(std::move(dev));
    };
    out.push_back(std::move(p));
  }
  return out;
}

Result<std::vector<phone>> systemPhones() {
  return wpdPhones(theSystem());
}

bool appleOnSystemCable() {
  // Asks for the raw device list, because wpdPhones drops Apple devices. A listing that fails
  // counts as none on the cable.
  auto devices = wpd::Devices();
  if (!devices) return false;
  std::vector<std::string> paths;
  for (const auto& d : *devices)
    paths.push_back(d.Path);
  return appleAmong(paths);
}

}  // namespace cvn::links::mtp::detail
