// SPDX-License-Identifier: LicenseRef-proprietary
// The connection to a phone through libmtp. Object ids are written
// "<storage>" for a storage and "<storage>/<handle>" for an object in it,
// because libmtp lists children per storage and parent.
#include <libmtp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <string>

#include "base/try.h"
#include "links/mtp/conn.h"
#include "platform/thread.h"

namespace cvn::links::mtp::detail {
namespace {

// Matched against the USB vendor id in rawDevices, so such a device is dropped before libmtp opens
// it.
constexpr uint16_t kAppleVendor = 0x05ac;
constexpr uint32_t kReadChunk = 1 << 20;

// libmtp's own error messages, joined, as our error text; the stack is cleared.
Error lastError(LIBMTP_mtpdevice_t* dev, const std::string& what) {
  // Messages are joined in stack order: "a" and "b" for a failed read give "MTP read: a; b", and
  // an empty stack gives "MTP read: the phone refused". Clearing at the end keeps these messages
  // out of the next failure's text.
  std::string text;
  for (auto* e = LIBMTP_Get_Errorstack(dev); e != nullptr; e = e->next) {
    if (e->error_text == nullptr) continue;
    if (!text.empty()) text += "; ";
    text += e->error_text;
  }
  LIBMTP_Clear_Errorstack(dev);
  return Error("MTP " + what + ": " + (text.empty() ? "the phone refused" : text));
}

// Takes a string that libmtp allocated.
std::string take(char* s) {
  // A null string becomes "", which libmtpPhones relies on when a phone reports no serial number.
  std::string out = s != nullptr ? s : "";
  std::free(s);  // NOLINT: libmtp allocates with malloc
  return out;
}

struct place {
  uint32_t storage = 0;
  uint32_t handle = 0;  // 0: the storage's top level
};

// Splits an id into its numbers: "65537/12" gives storage 65537 and handle 12, while "65537"
// leaves the handle at 0. Text left over after the digits, as in "12x", is reported as
// ErrNotFound.
Result<place> parse(const std::string& id) {
  place p;
  char* end = nullptr;
  p.storage = static_cast<uint32_t>(std::strtoul(id.c_str(), &end, 10));
  if (end != nullptr && *end == '/')
    p.handle = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
  // The empty id needs its own test: strtoul stops at once on the terminator, so the check of *end
  // alone would accept it as storage 0.
  if (id.empty() || end == nullptr || *end != '\0')
    return Fail(Error(ErrNotFound, "no object " + id));
  return p;
}

// A reader pulling pieces with GetPartialObject: no thread needed.
class partReader : public Reader {
 public:
  // The device is borrowed, so it must stay open for as long as the reader is used. The size
  // bounds the whole stream: left_ counts down from it and Read reports the end at 0.
  partReader(LIBMTP_mtpdevice_t* dev, uint32_t handle, uint64_t size)
      : dev_(dev), handle_(handle), left_(size) {}
  Result<size_t> Read(std::span<char> buf) override {
    if (buf.empty() || left_ == 0) return 0;
    // The smallest of three limits, so a request fits the caller's buffer and never reaches past
    // the end. With a 4 MiB buffer, a 2.5 MiB file arrives as 1 MiB, 1 MiB and 0.5 MiB, and the
    // next Read returns 0.
    auto want = static_cast<uint32_t>(std::min<uint64_t>({buf.size(), left_, kReadChunk}));
    unsigned char* data = nullptr;
    unsigned int got = 0;
    if (LIBMTP_GetPartialObject(dev_, handle_, offset_, want, &data, &got) != 0) {
      std::free(data);  // NOLINT: libmtp allocates with malloc
      return Fail(lastError(dev_, "read"));
    }
    // Keeps the copy inside buf even if the reported count is larger than what was asked for.
    got = std::min<unsigned int>(got, want);
    std::copy_n(data, got, buf.data());
    std::free(data);  // NOLINT: libmtp allocates with malloc
    // Zero means end of stream to the caller, so an empty answer while bytes are still due has to
    // be an error, or a cut-off file would pass for a whole one.
    if (got == 0) return Fail("MTP read: the phone sent nothing before the end");
    offset_ += got;
    left_ -= got;
    return static_cast<size_t>(got);
  }
  std::optional<int64_t> Remaining() const override { return static_cast<int64_t>(left_); }

 private:
  LIBMTP_mtpdevice_t* dev_;
  uint32_t handle_;
  uint64_t offset_ = 0;
  uint64_t left_;
};

// A sized write: libmtp pulls the bytes from a task of its own, one of our
// writes at a time (nothing is held beyond the write in hand).
class sendWriter : public owedWriter {
 public:
  // Takes ownership of file and starts the send at once. The task then blocks in pull until put
  // offers bytes or finish cancels. It uses this and file_, so both must outlive it.
  sendWriter(LIBMTP_mtpdevice_t* dev, LIBMTP_file_t* file, int64_t size)
      : owedWriter(size), dev_(dev), file_(file) {
    task_ = platform::StartThread([this] {
      int rc =
          LIBMTP_Send_File_From_Handler(dev_, &sendWriter::pull, this, file_, nullptr, nullptr);
      std::lock_guard lock(mu_);
      // Set under the lock and announced, because put may be waiting for bytes to be taken by a
      // send that has already ended.
      done_ = true;
      failed_ = rc != 0;
      cv_.notify_all();
    });
  }
  ~sendWriter() override {
    // The join has to come before file_ is freed, since libmtp uses it during the send. After
    // commit or abandon the task is already joined and this call does nothing more.
    finish(true);
    LIBMTP_destroy_file_t(file_);
  }

 protected:
  // Lends the caller's bytes to pull without copying them. It returns only when they are all taken
  // or the send is over, so the view never outlives the caller's buffer.
  Status put(std::string_view data) override {
    std::unique_lock lock(mu_);
    pending_ = data;
    cv_.notify_all();
    cv_.wait(lock, [&] { return pending_.empty() || done_; });
    // Bytes left here mean that the send ended early. The view is dropped because the caller's
    // buffer is valid only during this call.
    if (!pending_.empty()) {
      pending_ = {};
      return Fail(lastError(dev_, "send"));
    }
    return {};
  }
  // Lets the send run to its own end without cancelling; the result of libmtp then decides whether
  // the object counts as stored.
  Status commit() override {
    if (!finish(false)) return Fail(lastError(dev_, "send"));
    return {};
  }
  void abandon() override {
    finish(true);
    // The object may exist already with part of its data: remove it.
    if (file_->item_id != 0) (void)LIBMTP_Delete_Object(dev_, file_->item_id);
  }

 private:
  // Called by libmtp on the task's thread. It may hand over less than wantlen: 100 pending bytes
  // with a wantlen of 60 go out as 60 and then 40, and put is woken only after the second call.
  static uint16_t pull(void* params, void* priv, uint32_t wantlen, unsigned char* data,
                       uint32_t* gotlen) {
    (void)params;
    auto* self = static_cast<sendWriter*>(priv);
    std::unique_lock lock(self->mu_);
    self->cv_.wait(lock, [&] { return !self->pending_.empty() || self->cancel_; });
    if (self->cancel_) return LIBMTP_HANDLER_RETURN_CANCEL;
    auto n = static_cast<uint32_t>(std::min<size_t>(wantlen, self->pending_.size()));
    self->pending_.copy(reinterpret_cast<char*>(data), n);
    self->pending_.remove_prefix(n);
    *gotlen = n;
    if (self->pending_.empty()) self->cv_.notify_all();
    return LIBMTP_HANDLER_RETURN_OK;
  }

  // Waits for the send to end, cancelling it first when asked; true when it succeeded.
  bool finish(bool cancel) {
    // A task that was joined before leaves its result in failed_, so finish can be called
    // repeatedly.
    if (!task_.joinable()) return !failed_;
    {
      // The flag changes under the lock so that pull cannot miss it between testing its condition
      // and going to sleep. The lock must be released before the join, because the ending task
      // takes it to set done_.
      std::lock_guard lock(mu_);
      if (cancel) cancel_ = true;
      cv_.notify_all();
    }
    task_.join();
    return !failed_;
  }

  LIBMTP_mtpdevice_t* dev_;
  LIBMTP_file_t* file_;
  std::thread task_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool cancel_ = false, done_ = false, failed_ = false;
};

// Owns the opened device and releases it in Close. Readers and writers made here keep the bare
// pointer, so they must be finished before that.
class libmtpConn : public conn {
 public:
  explicit libmtpConn(LIBMTP_mtpdevice_t* dev) : dev_(dev) {}
  ~libmtpConn() override { (void)Close(); }

  Result<std::vector<object>> children(const std::string& id) override {
    std::vector<object> out;
    if (id.empty()) {
      // Asks the phone for its storages anew and refills dev_->storage, which the loop walks. No
      // storages is an empty list, not a failure.
      if (LIBMTP_Get_Storage(dev_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0) {
        return Fail(lastError(dev_, "storages"));
      }
      for (auto* s = dev_->storage; s != nullptr; s = s->next) {
        std::string name = s->StorageDescription != nullptr ? s->StorageDescription : "";
        out.push_back(object{.id = std::to_string(s->id), .name = name, .dir = true});
      }
      return out;
    }
    auto at = TRY(parse(id));
    // A message left from an earlier call would make an empty folder look like a failed listing.
    LIBMTP_Clear_Errorstack(dev_);
    // NULL is both an empty folder and a failure: the error stack tells.
    auto* list = LIBMTP_Get_Files_And_Folders(
        dev_, at.storage, at.handle == 0 ? LIBMTP_FILES_AND_FOLDERS_ROOT : at.handle);
    if (list == nullptr && LIBMTP_Get_Errorstack(dev_) != nullptr) {
      return Fail(lastError(dev_, "list"));
    }
    while (list != nullptr) {
      bool dir = list->filetype == LIBMTP_FILETYPE_FOLDER;
      out.push_back(object{.id = std::to_string(at.storage) + "/" + std::to_string(list->item_id),
                           .name = list->filename != nullptr ? list->filename : "",
                           .dir = dir,
                           .size = dir ? 0 : static_cast<int64_t>(list->filesize)});
      // The link is read first, because destroying the entry frees it.
      auto* next = list->next;
      LIBMTP_destroy_file_t(list);
      list = next;
    }
    return out;
  }

  Result<std::unique_ptr<Reader>> read(const std::string& id) override {
    auto at = TRY(parse(id));
    // The reader needs the size up front to know where the stream ends. An object without metadata
    // is reported as ErrNotFound.
    auto* meta = LIBMTP_Get_Filemetadata(dev_, at.handle);
    if (meta == nullptr) return Fail(Error::Wrap("MTP read " + id, Error(ErrNotFound)));
    uint64_t size = meta->filesize;
    LIBMTP_destroy_file_t(meta);
    return std::unique_ptr<Reader>(std::make_unique<partReader>(dev_, at.handle, size));
  }

  Result<std::unique_ptr<Writer>> create(const std::string& parent, const std::string& name,
                                         int64_t size) override {
    auto at = TRY(parse(parent));
    auto* file = LIBMTP_new_file_t();
    // A malloc copy, because LIBMTP_destroy_file_t frees the name together with the struct, which
    // sendWriter does in its destructor.
    file->filename = strdup(name.c_str());
    file->filesize = static_cast<uint64_t>(size);
    file->filetype = LIBMTP_FILETYPE_UNKNOWN;
    file->storage_id = at.storage;
    file->parent_id = at.handle;
    return std::unique_ptr<Writer>(std::make_unique<sendWriter>(dev_, file, size));
  }

  Status mkdir(const std::string& parent, const std::string& name) override {
    auto at = TRY(parse(parent));
    // libmtp takes a mutable char*, so it gets a copy. The call returns the new folder's id, which
    // makes 0 the failure here, unlike in rename.
    std::string copy = name;
    if (LIBMTP_Create_Folder(dev_, copy.data(), at.handle, at.storage) == 0) {
      return Fail(lastError(dev_, "mkdir " + name));
    }
    return {};
  }

  Status rename(const std::string& id, const std::string& name) override {
    auto at = TRY(parse(id));
    std::string copy = name;
    if (LIBMTP_Set_Object_Filename(dev_, at.handle, copy.data()) != 0) {
      return Fail(lastError(dev_, "rename"));
    }
    return {};
  }

  // MTP deletes one object at a time: the children first.
  Status remove(const std::string& id) override {
    // Depth first: for a folder 5 holding 6 and 7, the deletes go 6, 7, 5. The first failure stops
    // the walk, and what was deleted by then stays deleted.
    auto at = TRY(parse(id));
    if (at.handle == 0) return Fail("MTP remove: a storage cannot be removed");
    auto kids = TRY(children(id));
    for (const auto& k : kids)
      TRY(remove(k.id));
    if (LIBMTP_Delete_Object(dev_, at.handle) != 0) return Fail(lastError(dev_, "remove"));
    return {};
  }

  Status Close() override {
    // Clearing the pointer makes a second Close harmless, such as the one from the destructor.
    if (dev_ != nullptr) LIBMTP_Release_Device(dev_);
    dev_ = nullptr;
    return {};
  }

  std::optional<int64_t> capacity() override {
    // An unreadable or empty storage list gives 0 rather than nullopt.
    if (LIBMTP_Get_Storage(dev_, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0 ||
        dev_->storage == nullptr) {
      return 0;
    }
    return static_cast<int64_t>(dev_->storage->MaxCapacity);
  }

 private:
  LIBMTP_mtpdevice_t* dev_;
};

// The raw devices on the bus, Apple's left out; none is an empty list.
Result<std::vector<LIBMTP_raw_device_t>> rawDevices() {
  static std::once_flag once;
  // The library is set up once per process, however many scans run and from whichever thread.
  std::call_once(once, [] { LIBMTP_Init(); });
  LIBMTP_raw_device_t* raw = nullptr;
  int count = 0;
  auto rc = LIBMTP_Detect_Raw_Devices(&raw, &count);
  std::vector<LIBMTP_raw_device_t> out;
  // An empty bus has an error code of its own in libmtp, but is a normal result here.
  if (rc == LIBMTP_ERROR_NO_DEVICE_ATTACHED) return out;
  if (rc != LIBMTP_ERROR_NONE) {
    std::free(raw);  // NOLINT: libmtp allocates with malloc
    return Fail("MTP: looking for devices failed (libmtp error " +
                std::to_string(static_cast<int>(rc)) + ")");
  }
  for (int i = 0; i < count; i++)
    if (raw[i].device_entry.vendor_id != kAppleVendor) out.push_back(raw[i]);
  std::free(raw);  // NOLINT: libmtp allocates with malloc
  return out;
}

// Bus 1, device 7 gives "usb:1,7". The text identifies the device for openAt and stands in for a
// missing serial number.
std::string busPath(const LIBMTP_raw_device_t& raw) {
  return "usb:" + std::to_string(raw.bus_location) + "," + std::to_string(raw.devnum);
}

Result<std::unique_ptr<conn>> openAt(const std::string& bus) {
  // Scans the bus again, as the raw entry from the listing is not kept. A phone that now has
  // another device number no longer matches and ends in ErrNotFound.
  auto raws = TRY(rawDevices());
  for (auto& raw : raws) {
    if (busPath(raw) != bus) continue;
    // Uncached opening does not read the phone's whole object list first; children asks for one
    // folder at a time.
    auto* dev = LIBMTP_Open_Raw_Device_Uncached(&raw);
    if (dev == nullptr) return Fail("open " + bus + ": the phone did not answer over MTP");
    return std::unique_ptr<conn>(std::make_unique<libmtpConn>(dev));
  }
  return Fail(Error::Wrap("open " + bus, Error(ErrNotFound)));
}

}  // namespace

Result<std::vector<phone>> libmtpPhones() {
  auto raws = TRY(rawDevices());
  std::vector<phone> out;
  for (auto& raw : raws) {
    auto* dev = LIBMTP_Open_Raw_Device_Uncached(&raw);
    if (dev == nullptr) continue;  // a device that does not open is skipped
    std::string maker = take(LIBMTP_Get_Manufacturername(dev));
    phone p;
    p.device.ID = take(LIBMTP_Get_Serialnumber(dev));
    p.device.Name = take(LIBMTP_Get_Friendlyname(dev));
    p.device.Model = take(LIBMTP_Get_Modelname(dev));
    // Released before the Apple test, so the skip leaks nothing, and before the phone is returned,
    // so that its open function can start a session of its own.
    LIBMTP_Release_Device(dev);
    if (maker.find("Apple") != std::string::npos) continue;
    std::string bus = busPath(raw);
    if (p.device.ID.empty()) p.device.ID = bus;
    // Captures a copy of the path, not the device: each call scans and opens afresh.
    p.open = [bus] { return openAt(bus); };
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace cvn::links::mtp::detail
