// SPDX-License-Identifier: LicenseRef-proprietary
// Windows Portable Devices through COM. Every interface is created, called
// and released on the COM thread (windows_com.h).
#include <cstdio>

#include "base/try.h"
#include "platform/windows_com.h"
#include "platform/windows_text.h"
#include "platform/windows_wpd_api.h"
#include "platform/wpd.h"

namespace cvn::platform::wpd {
namespace {

using win::ComPtr;
using win::Narrow;
using win::OnCom;
using win::Wide;

// The most bytes one stream call moves.
constexpr ULONG kMaxCall = 0x40000000;
// How many object ids one Next call asks for.
constexpr ULONG kIdsPerCall = 64;

// Packs a Win32 code into the low 16 bits of a failure HRESULT with the Win32 facility:
// ERROR_ACCESS_DENIED, 5, becomes 0x80070005. It must stay constexpr because FromHresult uses it
// in case labels. Code 0 would come out as a failure too, so pass only real error codes.
constexpr uint32_t fromWin32(DWORD code) {
  return 0x80070000u | (code & 0xffffu);
}

template <class T>
HRESULT create(const GUID& clsid, const GUID& iid, ComPtr<T>& out) {
  // The object arrives through an untyped pointer, so nothing checks that iid names the interface
  // T; the caller has to pair them correctly.
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.outVoid());
}

Error failure(const std::string& context, HRESULT hr) {
  return Error::Wrap(context, FromHresult(static_cast<uint32_t>(hr)));
}

// A text the system allocated, taken and freed.
std::string take(LPWSTR s) {
  if (s == nullptr) return {};
  std::string out = Narrow(s);
  CoTaskMemFree(s);
  return out;
}

// A missing key, a value of another type and a failed read all give an empty string, so callers
// can't tell them from a text that is really empty.
std::string stringOf(::IPortableDeviceValues* values, const PROPERTYKEY& key) {
  LPWSTR s = nullptr;
  if (FAILED(values->GetStringValue(key, &s))) return {};
  return take(s);
}

// The values of the given keys of one object; a key the object lacks is absent.
Result<ComPtr<::IPortableDeviceValues>> valuesOf(api::IPortableDeviceProperties* props,
                                                 const std::string& id,
                                                 std::initializer_list<PROPERTYKEY> keys) {
  ComPtr<::IPortableDeviceKeyCollection> wanted;
  if (HRESULT hr = create(api::kClsidPortableDeviceKeyCollection,
                          api::kIidPortableDeviceKeyCollection, wanted);
      FAILED(hr)) {
    return Fail(failure("stat " + id, hr));
  }
  // A key that can't be added is simply not asked for, and its later read fails like that of an
  // absent one.
  for (const auto& k : keys)
    (void)wanted->Add(k);
  ComPtr<::IPortableDeviceValues> values;
  // S_FALSE, the answer when some of the keys have no value, is a success code and passes this
  // test. Callers therefore check each value as they read it.
  if (HRESULT hr = props->GetValues(Wide(id).c_str(), wanted.get(), values.out()); FAILED(hr)) {
    return Fail(failure("stat " + id, hr));
  }
  return values;
}

// A values object for a new object or a change; every setting is tried, and
// their failures are joined into one.
class settings {
 public:
  // A constructor can't return the failure, so it is noted and v_ stays null. The setters then
  // skip their work and done reports the cause.
  explicit settings(std::string context) : context_(std::move(context)) {
    if (HRESULT hr = create(api::kClsidPortableDeviceValues, api::kIidPortableDeviceValues, v_);
        FAILED(hr)) {
      note(hr);
    }
  }
  void text(const PROPERTYKEY& key, const std::string& value) {
    if (v_) note(v_->SetStringValue(key, Wide(value).c_str()));
  }
  void guid(const PROPERTYKEY& key, const GUID& value) {
    if (v_) note(v_->SetGuidValue(key, value));
  }
  void u32(const PROPERTYKEY& key, ULONG value) {
    if (v_) note(v_->SetUnsignedIntegerValue(key, value));
  }
  void u64(const PROPERTYKEY& key, ULONGLONG value) {
    if (v_) note(v_->SetUnsignedLargeIntegerValue(key, value));
  }
  // Call this after the last setter. The pointer is borrowed from v_, so the settings object must
  // outlive the system call that uses it.
  Result<::IPortableDeviceValues*> done() {
    if (!failed_.empty()) return Fail(Error::Wrap(context_, Error(failed_)));
    return v_.get();
  }

 private:
  void note(HRESULT hr) {
    if (SUCCEEDED(hr)) return;
    // Failures are joined in the order the setters ran, so two bad values read as "first; second"
    // behind the one context.
    if (!failed_.empty()) failed_ += "; ";
    failed_ += FromHresult(static_cast<uint32_t>(hr)).Text();
  }
  std::string context_, failed_;
  ComPtr<::IPortableDeviceValues> v_;
};

// The properties of a new object in parent.
void describe(settings& s, const std::string& parent, const std::string& name, bool folder) {
  // The name goes into both name properties, as Object reads both back. Create and Mkdir share
  // this, and Create adds the size itself.
  s.text(api::kObjectParentID, parent);
  s.text(api::kObjectName, name);
  s.text(api::kObjectOriginalFileName, name);
  s.guid(api::kObjectContentType, folder ? api::kContentTypeFolder : api::kContentTypeGenericFile);
  // The format has to agree with the creating call: a folder has properties only, while a file is
  // followed by a data stream.
  s.guid(api::kObjectFormat, folder ? api::kFormatPropertiesOnly : api::kFormatUnspecified);
}

// Owns the one reference that GetStream or the create call handed out: it adds none on
// construction and gives that one up in the destructor, on the COM thread. Destruction does not
// commit, so a writer must call Commit itself.
class wpdStream : public Stream {
 public:
  wpdStream(IStream* p, std::string what) : p_(p), what_(std::move(what)) {}
  ~wpdStream() override {
    (void)win::OnComThread([&] { p_->Release(); });
  }

  Result<size_t> Read(std::span<char> buf) override {
    // An empty buffer is answered without a call to the device. With a buffer that has room, a
    // result of 0 comes from the stream itself.
    if (buf.empty()) return 0;
    return OnCom([&]() -> Result<size_t> {
      ULONG got = 0;
      // The size is capped before it is narrowed to 32 bits. A buffer of exactly 4 GiB would
      // otherwise become a request for 0 bytes; here it becomes one for 0x40000000, and the caller
      // reads again for the rest.
      auto want = static_cast<ULONG>(std::min<size_t>(buf.size(), kMaxCall));
      if (HRESULT hr = p_->Read(buf.data(), want, &got); FAILED(hr)) {
        return Fail(failure("read " + what_, hr));
      }
      return static_cast<size_t>(got);
    });
  }

  Result<size_t> Write(std::string_view data) override {
    return OnCom([&]() -> Result<size_t> {
      ULONG put = 0;
      auto n = static_cast<ULONG>(std::min<size_t>(data.size(), kMaxCall));
      if (HRESULT hr = p_->Write(data.data(), n, &put); FAILED(hr)) {
        return Fail(failure("write " + what_, hr));
      }
      // This can be less than data.size(), through the cap or because the stream took less, so the
      // caller must write the remainder in further calls.
      return static_cast<size_t>(put);
    });
  }

  Status Commit() override {
    return OnCom([&]() -> Status {
      if (HRESULT hr = p_->Commit(STGC_DEFAULT); FAILED(hr)) {
        return Fail(failure("commit " + what_, hr));
      }
      return {};
    });
  }

 private:
  IStream* p_;
  std::string what_;
};

// Holds the opened device and the three interfaces reached through it. A null dev_ marks the
// closed state, which the methods returning a Result or Status test through open before they touch
// the others.
class wpdDevice : public Device {
 public:
  wpdDevice(ComPtr<api::IPortableDevice> dev, ComPtr<api::IPortableDeviceContent> content,
            ComPtr<api::IPortableDeviceProperties> props,
            ComPtr<api::IPortableDeviceResources> resources)
      : dev_(std::move(dev)),
        content_(std::move(content)),
        props_(std::move(props)),
        resources_(std::move(resources)) {}
  ~wpdDevice() override { Close(); }

  void Close() override {
    (void)win::OnComThread([&] {
      // The interfaces obtained from the device are released before it is closed, and the device
      // pointer goes last because Close is called through it. A second call, such as the
      // destructor's after an explicit Close, finds null pointers and does nothing.
      resources_.reset();
      props_.reset();
      content_.reset();
      if (dev_) (void)dev_->Close();
      dev_.reset();
    });
  }

  DeviceInfo Info() override {
    DeviceInfo out;
    (void)win::OnComThread([&] {
      // After Close there is nothing to ask, and the caller gets a DeviceInfo as it was
      // constructed rather than an error.
      if (!props_) return;
      // Each alone: a device that lacks one still gives the others.
      auto one = [&](const PROPERTYKEY& key) -> std::string {
        auto values = valuesOf(props_.get(), "DEVICE", {key});
        return values ? stringOf(values->get(), key) : "";
      };
      out.Protocol = one(api::kDeviceProtocol);
      out.Manufacturer = one(api::kDeviceManufacturer);
      out.Model = one(api::kDeviceModel);
      out.SerialNumber = one(api::kDeviceSerialNumber);
      out.FriendlyName = one(api::kDeviceFriendlyName);
    });
    return out;
  }

  Result<std::vector<std::string>> Children(const std::string& parent) override {
    return OnCom([&]() -> Result<std::vector<std::string>> {
      TRY(open());
      // An empty parent means the top of the device, whose object id in this API is the fixed text
      // "DEVICE". Info reads the device's own properties from the same object.
      std::string id = parent.empty() ? "DEVICE" : parent;
      ComPtr<api::IEnumPortableDeviceObjectIDs> ids;
      if (HRESULT hr = content_->EnumObjects(0, Wide(id).c_str(), nullptr, ids.out()); FAILED(hr)) {
        return Fail(failure("list " + id, hr));
      }
      std::vector<std::string> out;
      for (;;) {
        // Cleared on each turn, so a slot the call leaves unfilled is null, which take accepts.
        LPWSTR got[kIdsPerCall] = {};
        ULONG fetched = 0;
        HRESULT hr = ids->Next(kIdsPerCall, got, &fetched);
        // The ids are taken over before hr is looked at: those delivered by a failing call are
        // ours to free as well.
        for (ULONG i = 0; i < fetched && i < kIdsPerCall; i++)
          out.push_back(take(got[i]));
        if (FAILED(hr)) return Fail(failure("list " + id, hr));
        // Next returns S_OK only for a full batch. With 150 children the calls give 64, 64 and
        // then 22 with S_FALSE, which ends the loop. With exactly 128, a third call brings none.
        // The test of fetched also stops an enumerator that keeps answering S_OK with nothing.
        if (hr != S_OK || fetched == 0) return out;
      }
    });
  }

  Result<ObjectInfo> Object(const std::string& id) override {
    return OnCom([&]() -> Result<ObjectInfo> {
      TRY(open());
      auto values = TRY(valuesOf(props_.get(), id,
                                 {api::kObjectName, api::kObjectOriginalFileName,
                                  api::kObjectContentType, api::kObjectSize}));
      ObjectInfo o;
      o.ID = id;
      o.Name = stringOf(values.get(), api::kObjectName);
      o.OriginalName = stringOf(values.get(), api::kObjectOriginalFileName);
      GUID type{};
      if (SUCCEEDED(values->GetGuidValue(api::kObjectContentType, &type))) {
        // A functional object, such as a storage, counts as a folder because it too has children
        // to list. If the type can't be read, Folder keeps its initial value.
        o.Folder = IsEqualGUID(type, api::kContentTypeFolder) ||
                   IsEqualGUID(type, api::kContentTypeFunctionalObject);
      }
      ULONGLONG size = 0;
      // The size is optional: a folder is not asked for one, and a file that reports none keeps
      // the initial Size without failing the call.
      if (!o.Folder && SUCCEEDED(values->GetUnsignedLargeIntegerValue(api::kObjectSize, &size))) {
        o.Size = static_cast<int64_t>(size);
      }
      return o;
    });
  }

  Result<uint64_t> Capacity(const std::string& storage) override {
    return OnCom([&]() -> Result<uint64_t> {
      TRY(open());
      auto values = TRY(valuesOf(props_.get(), storage, {api::kStorageCapacity}));
      ULONGLONG bytes = 0;
      // Here the value is the whole answer, so its absence is an error, unlike a missing size in
      // Object.
      if (HRESULT hr = values->GetUnsignedLargeIntegerValue(api::kStorageCapacity, &bytes);
          FAILED(hr)) {
        return Fail(failure("read capacity of " + storage, hr));
      }
      return static_cast<uint64_t>(bytes);
    });
  }

  Result<std::unique_ptr<Stream>> Read(const std::string& id) override {
    return OnCom([&]() -> Result<std::unique_ptr<Stream>> {
      TRY(open());
      IStream* s = nullptr;
      DWORD optimal = 0;
      if (HRESULT hr = resources_->GetStream(Wide(id).c_str(), api::kResourceDefault, STGM_READ,
                                             &optimal, &s);
          FAILED(hr)) {
        return Fail(failure("read " + id, hr));
      }
      // The stream takes over the reference in s, so there is no Release here. The id serves as
      // the name in its error texts.
      return std::unique_ptr<Stream>(std::make_unique<wpdStream>(s, id));
    });
  }

  Result<std::unique_ptr<Stream>> Create(const std::string& parent, const std::string& name,
                                         uint64_t size) override {
    std::string what = parent + "/" + name;
    return OnCom([&]() -> Result<std::unique_ptr<Stream>> {
      TRY(open());
      // This must live until the create call below returns, because values points into it.
      settings s("create " + what);
      describe(s, parent, name, false);
      // The size is announced before any data is sent, so the caller has to know it when it asks
      // for the stream.
      s.u64(api::kObjectSize, size);
      auto* values = TRY(s.done());
      IStream* data = nullptr;
      DWORD optimal = 0;
      if (HRESULT hr =
              content_->CreateObjectWithPropertiesAndData(values, &data, &optimal, nullptr);
          FAILED(hr)) {
        return Fail(failure("create " + what, hr));
      }
      // Success means only that the stream is open; the caller still has to write the data and
      // call Commit.
      return std::unique_ptr<Stream>(std::make_unique<wpdStream>(data, what));
    });
  }

  Status Mkdir(const std::string& parent, const std::string& name) override {
    std::string what = parent + "/" + name;
    return OnCom([&]() -> Status {
      TRY(open());
      settings s("mkdir " + what);
      describe(s, parent, name, true);
      auto* values = TRY(s.done());
      // The call allocates the new folder's id. It is passed to take just to be freed, as the
      // caller gets no id back.
      LPWSTR id = nullptr;
      if (HRESULT hr = content_->CreateObjectWithPropertiesOnly(values, &id); FAILED(hr)) {
        return Fail(failure("mkdir " + what, hr));
      }
      (void)take(id);
      return {};
    });
  }

  Status Rename(const std::string& id, const std::string& name) override {
    return OnCom([&]() -> Status {
      TRY(open());
      settings s("rename " + id);
      // Only the original file name is set; the object name that describe also fills on creation
      // is not sent.
      s.text(api::kObjectOriginalFileName, name);
      auto* values = TRY(s.done());
      ComPtr<::IPortableDeviceValues> results;
      HRESULT hr = props_->SetValues(Wide(id).c_str(), values, results.out());
      if (FAILED(hr)) return Fail(failure("rename " + id, hr));
      if (hr == S_OK) return {};
      // A partial success: the name's own result says why.
      HRESULT own = S_OK;
      // The per-property result is used only if it was returned and is itself a failure. Otherwise
      // the general text below reports the refusal.
      if (results && SUCCEEDED(results->GetErrorValue(api::kObjectOriginalFileName, &own)) &&
          FAILED(own)) {
        return Fail(failure("rename " + id, own));
      }
      return Fail("rename " + id + ": Windows Portable Devices refused the rename");
    });
  }

  Status Remove(const std::string& id) override {
    return OnCom([&]() -> Status {
      TRY(open());
      ComPtr<::IPortableDevicePropVariantCollection> ids;
      if (HRESULT hr = create(api::kClsidPortableDevicePropVariantCollection,
                              api::kIidPortableDevicePropVariantCollection, ids);
          FAILED(hr)) {
        return Fail(failure("remove " + id, hr));
      }
      // The PROPVARIANT points into this string, so it must outlive the Add call. For the same
      // reason v is not given to PropVariantClear, which would free the buffer as if the COM
      // allocator had made it.
      std::wstring wide = Wide(id);
      PROPVARIANT v;
      PropVariantInit(&v);
      v.vt = VT_LPWSTR;
      v.pwszVal = wide.data();
      // Add copies the value: ours stays ours.
      if (HRESULT hr = ids->Add(&v); FAILED(hr)) return Fail(failure("remove " + id, hr));
      // A folder goes together with all it contains; there is no check for an empty one first.
      HRESULT hr = content_->Delete(api::kDeleteWithRecursion, ids.get(), nullptr);
      if (FAILED(hr)) return Fail(failure("remove " + id, hr));
      // S_FALSE counts as success for FAILED, so it needs a test of its own or an object left in
      // place would be reported as removed.
      if (hr == S_FALSE)
        return Fail("remove " + id + ": Windows Portable Devices did not delete it");
      return {};
    });
  }

 private:
  // Called inside the COM-thread block, not before it, because Close clears the pointers on that
  // same thread.
  Status open() const {
    if (!dev_) return Fail("the device is closed");
    return {};
  }

  // Open fills all four or builds no device, and Close clears them together, so testing one stands
  // for the rest.
  ComPtr<api::IPortableDevice> dev_;
  ComPtr<api::IPortableDeviceContent> content_;
  ComPtr<api::IPortableDeviceProperties> props_;
  ComPtr<api::IPortableDeviceResources> resources_;
};

// One of the manager's texts about a device: asked for its length, then read.
using managerText = HRESULT (STDMETHODCALLTYPE api::IPortableDeviceManager::*)(LPCWSTR, WCHAR*,
                                                                               DWORD*);
// Any failure gives an empty text, so a device without, say, a description is still listed with
// its other names.
std::string nameOf(api::IPortableDeviceManager* m, managerText get, const std::wstring& path) {
  DWORD chars = 0;
  if (FAILED((m->*get)(path.c_str(), nullptr, &chars)) || chars == 0) return {};
  std::wstring text(chars, L'\0');
  if (FAILED((m->*get)(path.c_str(), text.data(), &chars))) return {};
  // The second call rewrites chars, and the text is never grown beyond the buffer by it. The count
  // can include the terminator: "Phone" reported as 6 characters keeps a trailing null, which the
  // loop below strips to leave 5.
  text.resize(std::min<size_t>(chars, text.size()));
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return Narrow(text);
}

// These codes mean that the class or its DLL is absent from this system, as opposed to a fault of
// one device or object.
bool unavailable(uint32_t hr) {
  constexpr uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
  constexpr uint32_t kDllNotFound = 0x800401f8;         // CO_E_DLLNOTFOUND
  return hr == kClassNotRegistered || hr == kDllNotFound || hr == fromWin32(ERROR_MOD_NOT_FOUND);
}

}  // namespace

// The HRESULT stays in the text in hex whatever kind is chosen, while the kind is what callers can
// test with Is. For example, 0x80070005 gives ErrPermission. The text takes 44 characters, which
// fits the buffer.
Error FromHresult(uint32_t hr) {
  char text[64];
  std::snprintf(text, sizeof text, "Windows Portable Devices: HRESULT 0x%08x", hr);
  switch (hr) {
    case fromWin32(ERROR_FILE_NOT_FOUND):
    case fromWin32(ERROR_PATH_NOT_FOUND):
    case fromWin32(ERROR_NOT_FOUND):  // also E_ELEMENT_NOT_FOUND
      return Error(ErrNotFound, text);
    case fromWin32(ERROR_ACCESS_DENIED):  // E_ACCESSDENIED
      return Error(ErrPermission, text);
    // These are the failures read as the device having gone away, so a caller can tell an
    // unplugged device from a refused request.
    case fromWin32(ERROR_DEVICE_NOT_CONNECTED):
    case fromWin32(ERROR_GEN_FAILURE):
    case fromWin32(ERROR_DEV_NOT_EXIST):
    case fromWin32(433):  // ERROR_NO_SUCH_DEVICE
    case fromWin32(ERROR_DEVICE_REMOVED):
    case 0x80010108:  // RPC_E_DISCONNECTED: the driver's host went away
      return Error(ErrGone, text);
    default:
      if (unavailable(hr)) return Error(ErrUnavailable, text);
      return Error(text);
  }
}

Result<std::vector<DeviceName>> Devices() {
  return OnCom([]() -> Result<std::vector<DeviceName>> {
    ComPtr<api::IPortableDeviceManager> m;
    if (HRESULT hr = create(api::kClsidPortableDeviceManager, api::kIidPortableDeviceManager, m);
        FAILED(hr)) {
      // Kept apart from the general failure so that a system without the component leads with that
      // message instead of "list devices".
      Error e = FromHresult(static_cast<uint32_t>(hr));
      if (Is(e, ErrUnavailable)) return Fail(Error::Wrap(ErrUnavailable.Text, std::move(e)));
      return Fail(Error::Wrap("list devices", std::move(e)));
    }
    (void)m->RefreshDeviceList();
    DWORD count = 0;
    // With a null array the call only reports how many paths there are; the second call fills an
    // array of that size.
    if (HRESULT hr = m->GetDevices(nullptr, &count); FAILED(hr)) {
      return Fail(failure("list devices", hr));
    }
    std::vector<DeviceName> out;
    if (count == 0) return out;
    std::vector<LPWSTR> paths(count, nullptr);
    HRESULT hr = m->GetDevices(paths.data(), &count);
    std::vector<std::wstring> wide;
    // The second call rewrites count, so the loop is bound by the array as well, and slots left
    // null are skipped.
    for (DWORD i = 0; i < count && i < paths.size(); i++) {
      if (paths[i] == nullptr) continue;
      wide.emplace_back(paths[i]);
      CoTaskMemFree(paths[i]);
    }
    // Checked only after the loop has copied and freed the paths, so a failure here leaks none of
    // them.
    if (FAILED(hr)) return Fail(failure("list devices", hr));
    for (const auto& w : wide) {
      out.push_back(DeviceName{
          .Path = Narrow(w),
          .FriendlyName = nameOf(m.get(), &api::IPortableDeviceManager::GetDeviceFriendlyName, w),
          .Manufacturer = nameOf(m.get(), &api::IPortableDeviceManager::GetDeviceManufacturer, w),
          .Description = nameOf(m.get(), &api::IPortableDeviceManager::GetDeviceDescription, w),
      });
    }
    return out;
  });
}

Result<std::unique_ptr<Device>> Open(const std::string& path, const std::string& clientName,
                                     uint32_t major) {
  // Errors inside are returned without the path; the single wrap at the end adds "open" and the
  // path to each of them.
  auto opened = OnCom([&]() -> Result<std::unique_ptr<Device>> {
    ComPtr<api::IPortableDevice> dev;
    if (HRESULT hr = create(api::kClsidPortableDeviceFTM, api::kIidPortableDevice, dev);
        FAILED(hr)) {
      return Fail(FromHresult(static_cast<uint32_t>(hr)));
    }
    settings client("client information");
    client.text(api::kClientName, clientName);
    client.u32(api::kClientMajorVersion, major);
    auto* info = TRY(client.done());
    // Info belongs to client, which stays alive across this call.
    if (HRESULT hr = dev->Open(Wide(path).c_str(), info); FAILED(hr)) {
      return Fail(FromHresult(static_cast<uint32_t>(hr)));
    }
    ComPtr<api::IPortableDeviceContent> content;
    ComPtr<api::IPortableDeviceProperties> props;
    ComPtr<api::IPortableDeviceResources> resources;
    // Each step needs the interface from the one before it, so the chain stops at the first
    // failure and hr keeps that cause.
    HRESULT hr = dev->Content(content.out());
    if (SUCCEEDED(hr)) hr = content->Properties(props.out());
    if (SUCCEEDED(hr)) hr = content->Transfer(resources.out());
    // The device is already open but no wpdDevice exists yet to close it, so it is closed here
    // before the pointers are released.
    if (FAILED(hr)) {
      (void)dev->Close();
      return Fail(FromHresult(static_cast<uint32_t>(hr)));
    }
    return std::unique_ptr<Device>(std::make_unique<wpdDevice>(
        std::move(dev), std::move(content), std::move(props), std::move(resources)));
  });
  if (!opened) return Wrapf("open " + path, std::move(opened).error());
  return opened;
}

}  // namespace cvn::platform::wpd
