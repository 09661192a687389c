// SPDX-License-Identifier: LicenseRef-proprietary
// The parts of the Windows Portable Devices API that the MTP link calls.
// mingw-w64 ships portabledevicetypes.h (the values, key and PROPVARIANT
// collections) but not portabledeviceapi.h or portabledevice.h, so the
// device interfaces and the identifiers are declared here, as Microsoft
// publishes them. Each interface lists every method in its vtable order,
// the ones we never call included: a slot out of place calls the wrong method.
#pragma once

#include <objidl.h>
#include <portabledevicetypes.h>
#include <propkeydef.h>
#include <windows.h>

namespace cvn::platform::wpd::api {

// An identifier from its published text form, so that each value below can
// be read against Microsoft's documentation as it stands there.
constexpr unsigned hexDigit(char c) {
  // Both letter cases are accepted. Reaching the throw during constant evaluation is a compile
  // error, which is how a bad digit stops the build.
  return c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                : throw "not a hexadecimal digit";
}
// Reads digits characters from position at, most significant first: "1f" gives 1 * 16 + 15 = 31.
// Eight digits is the most that fits the 32-bit unsigned long of Windows, and the longest field
// asked for has eight.
constexpr unsigned long hexAt(const char* s, int at, int digits) {
  unsigned long v = 0;
  for (int i = 0; i < digits; i++)
    v = v * 16 + hexDigit(s[at + i]);
  return v;
}
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"; a malformed text fails the build.
template <size_t N>
consteval GUID Guid(const char (&s)[N]) {
  // N counts the terminating null of the literal, hence 37 for 36 characters.
  static_assert(N == 37, "a GUID has 36 characters");
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "misplaced dash";
  GUID g{};
  // The first three groups are read as whole numbers, so their byte order in memory is left to the
  // compiler. A text starting "0af10cec-2ecd" gives Data1 0x0af10cec and Data2 0x2ecd.
  g.Data1 = hexAt(s, 0, 8);
  g.Data2 = static_cast<unsigned short>(hexAt(s, 9, 4));
  g.Data3 = static_cast<unsigned short>(hexAt(s, 14, 4));
  // The last two groups are single bytes in text order. The fourth gives two bytes, at 19 and 21;
  // the dash at 23 is skipped, and the loop reads six more from 24, the last at 34 and 35.
  g.Data4[0] = static_cast<unsigned char>(hexAt(s, 19, 2));
  g.Data4[1] = static_cast<unsigned char>(hexAt(s, 21, 2));
  for (int i = 0; i < 6; i++)
    g.Data4[2 + i] = static_cast<unsigned char>(hexAt(s, 24 + 2 * i, 2));
  return g;
}
template <size_t N>
consteval PROPERTYKEY Key(const char (&fmtid)[N], DWORD pid) {
  // The GUID names a group of properties and pid picks one within it, so keys that share a GUID
  // differ only by this number.
  return PROPERTYKEY{Guid(fmtid), pid};
}

// Classes, created in-process.
inline constexpr GUID kClsidPortableDeviceManager = Guid("0af10cec-2ecd-4b92-9581-34f6ae0637f3");
// Open creates its device from this class and asks it for kIidPortableDevice; the two must stay a
// matching pair.
inline constexpr GUID kClsidPortableDeviceFTM = Guid("f7c0039a-4762-488a-b4b3-760ef9a1ba9b");
// Made by the settings class, which carries the client information for Open as well as the
// properties of new and renamed objects.
inline constexpr GUID kClsidPortableDeviceValues = Guid("0c15d503-d017-47ce-9016-7b3f978721cc");
// Holds the list of keys that valuesOf asks for.
inline constexpr GUID kClsidPortableDeviceKeyCollection =
    Guid("de2d022d-2480-43be-97f0-d1fa2cf98f4f");
// Holds the object ids that Remove hands to Delete.
inline constexpr GUID kClsidPortableDevicePropVariantCollection =
    Guid("08a99e2f-6d6d-4b80-af5a-baf2bcbe4cb9");

// Interfaces asked for by CoCreateInstance.
inline constexpr GUID kIidPortableDeviceManager = Guid("a1567595-4c2f-4574-a6fa-ecef917b9a40");
inline constexpr GUID kIidPortableDevice = Guid("625e2df8-6392-4cf0-9ad1-3cfa5f17775c");
inline constexpr GUID kIidPortableDeviceValues = Guid("6848f6f2-3155-4f86-b6f5-263eeeab3143");
inline constexpr GUID kIidPortableDeviceKeyCollection =
    Guid("dada2357-e0ad-492e-98db-dd61c53ba353");
inline constexpr GUID kIidPortableDevicePropVariantCollection =
    Guid("89b2e422-4f1b-4316-bcef-a44afea83eb3");

// Content types and formats.
inline constexpr GUID kContentTypeFunctionalObject = Guid("99ed0160-17ff-4c44-9d98-1d7a6f941921");
// Object reports this type and the functional object as folders; describe gives only this one to a
// new folder.
inline constexpr GUID kContentTypeFolder = Guid("27e2e392-a111-48e0-ab0c-e17705a05f85");
// Given to every new file whatever its name, with kFormatUnspecified, so no type is derived from
// the extension.
inline constexpr GUID kContentTypeGenericFile = Guid("0085e0a6-8d34-45d7-bc5c-447e59c73d48");
// Goes with kContentTypeFolder in describe, and so with the create call that returns no data
// stream.
inline constexpr GUID kFormatPropertiesOnly = Guid("30010000-ae6c-4804-98ba-c57b46965fe7");
inline constexpr GUID kFormatUnspecified = Guid("30000000-ae6c-4804-98ba-c57b46965fe7");

// Property keys: an object's, the device's, the client's, a resource and a storage's.
#define CVN_WPD_OBJECT "ef6b490d-5cd8-437a-affc-da8b60ee4a3c"
// A macro rather than a constant, since Key takes its text as a literal whose length is part of
// the type. It is undefined again below so that it doesn't reach the files that include this
// header.
#define CVN_WPD_DEVICE "26d4979a-e643-4626-9e2b-736dc0c92fdc"
#define CVN_WPD_CLIENT "204d9f0c-2292-4080-9f42-40664e70f859"
// Holds an object id, not a path; describe sets it to say where a new object goes.
inline constexpr PROPERTYKEY kObjectParentID = Key(CVN_WPD_OBJECT, 3);
inline constexpr PROPERTYKEY kObjectName = Key(CVN_WPD_OBJECT, 4);
inline constexpr PROPERTYKEY kObjectFormat = Key(CVN_WPD_OBJECT, 6);
inline constexpr PROPERTYKEY kObjectContentType = Key(CVN_WPD_OBJECT, 7);
// An unsigned 64-bit value: Create sets it and Object reads it, both with the large integer calls.
inline constexpr PROPERTYKEY kObjectSize = Key(CVN_WPD_OBJECT, 11);
// The name that Rename changes, and the key under which it looks up the reason for a refusal.
inline constexpr PROPERTYKEY kObjectOriginalFileName = Key(CVN_WPD_OBJECT, 12);
// Info reads each of the device keys in a request of its own, against the object "DEVICE".
inline constexpr PROPERTYKEY kDeviceProtocol = Key(CVN_WPD_DEVICE, 6);
inline constexpr PROPERTYKEY kDeviceManufacturer = Key(CVN_WPD_DEVICE, 7);
inline constexpr PROPERTYKEY kDeviceModel = Key(CVN_WPD_DEVICE, 8);
inline constexpr PROPERTYKEY kDeviceSerialNumber = Key(CVN_WPD_DEVICE, 9);
inline constexpr PROPERTYKEY kDeviceFriendlyName = Key(CVN_WPD_DEVICE, 12);
// Sent once, in the client information that opens a device.
inline constexpr PROPERTYKEY kClientName = Key(CVN_WPD_CLIENT, 2);
inline constexpr PROPERTYKEY kClientMajorVersion = Key(CVN_WPD_CLIENT, 3);
// The resource that Read opens as an object's contents. A resource is named by a key of the same
// form as a property.
inline constexpr PROPERTYKEY kResourceDefault = Key("e81e79be-34f0-41bf-b53f-f1a06ae87842", 0);
// Asked of a storage's object id, not of the device object.
inline constexpr PROPERTYKEY kStorageCapacity = Key("01a3057a-74d6-4e80-bea7-dc4c212ce50a", 4);
#undef CVN_WPD_OBJECT
#undef CVN_WPD_DEVICE
#undef CVN_WPD_CLIENT

// Content's Delete: the object and everything under it.
inline constexpr DWORD kDeleteWithRecursion = 1;

// Declared ahead because the interfaces below return one another. The capabilities and event
// callback types get no definition in this header, so they can be passed as pointers but not
// called.
struct IPortableDeviceContent;
struct IPortableDeviceProperties;
struct IPortableDeviceResources;
struct IPortableDeviceCapabilities;
struct IPortableDeviceEventCallback;

// Interfaces from portabledeviceapi.h, in their vtable order.

struct IPortableDeviceManager : public IUnknown {
  // The three IUnknown methods take the first slots of the table, so this is the fourth. The
  // strings it fills in are allocated for the caller, and Devices frees each with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE GetDevices(LPWSTR* pnpDeviceIDs, DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshDeviceList() = 0;
  // This and the next two methods share one signature, which lets nameOf take any of them as a
  // managerText. A change to one parameter list would break that.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceFriendlyName(LPCWSTR pnpDeviceID, WCHAR* name,
                                                          DWORD* chars) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceDescription(LPCWSTR pnpDeviceID, WCHAR* description,
                                                         DWORD* chars) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceManufacturer(LPCWSTR pnpDeviceID, WCHAR* manufacturer,
                                                          DWORD* chars) = 0;
  // Not called here, but it holds the slot before GetPrivateDevices, so its place matters as much
  // as that of a method in use.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceProperty(LPCWSTR pnpDeviceID, LPCWSTR propertyName,
                                                      BYTE* data, DWORD* bytes, DWORD* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateDevices(LPWSTR* pnpDeviceIDs, DWORD* count) = 0;
};

struct IPortableDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pnpDeviceID,
                                         ::IPortableDeviceValues* clientInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE SendCommand(const DWORD flags,
                                                ::IPortableDeviceValues* parameters,
                                                ::IPortableDeviceValues** results) = 0;
  // The way to all object access: Open takes the content from here, then the properties and
  // resources from the content.
  virtual HRESULT STDMETHODCALLTYPE Content(IPortableDeviceContent** content) = 0;
  virtual HRESULT STDMETHODCALLTYPE Capabilities(IPortableDeviceCapabilities** capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // Separate from Release: wpdDevice calls this first and then drops its pointer.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(const DWORD flags,
                                           IPortableDeviceEventCallback* callback,
                                           ::IPortableDeviceValues* parameters, LPWSTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(LPCWSTR cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPnPDeviceID(LPWSTR* pnpDeviceID) = 0;
};

struct IEnumPortableDeviceObjectIDs : public IUnknown {
  // Fills up to count slots with strings the caller must free. S_OK means all were filled and
  // S_FALSE that there were fewer, so Children has to look at more than success or failure.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, LPWSTR* objectIDs, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPortableDeviceObjectIDs** copy) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
};

struct IPortableDeviceContent : public IUnknown {
  // Lists the direct children of one object. Children passes 0 for flags and null for the filter,
  // so nothing is left out by it.
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(const DWORD flags, LPCWSTR parentObjectID,
                                                ::IPortableDeviceValues* filter,
                                                IEnumPortableDeviceObjectIDs** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Properties(IPortableDeviceProperties** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE Transfer(IPortableDeviceResources** resources) = 0;
  // Creates the object in this one call, with no stream to commit; Mkdir uses it.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectWithPropertiesOnly(::IPortableDeviceValues* values,
                                                                   LPWSTR* objectID) = 0;
  // Returns a stream for the object's contents, which wpdStream takes over. The cookie is
  // optional, and Create passes null.
  virtual HRESULT STDMETHODCALLTYPE
  CreateObjectWithPropertiesAndData(::IPortableDeviceValues* values, IStream** data,
                                    DWORD* optimalWriteBufferSize, LPWSTR* cookie) = 0;
  // Takes a collection, so several objects can go in one call; Remove puts in one. It passes null
  // for the per-object results and relies on the return value alone.
  virtual HRESULT STDMETHODCALLTYPE Delete(const DWORD options,
                                           ::IPortableDevicePropVariantCollection* objectIDs,
                                           ::IPortableDevicePropVariantCollection** results) = 0;
  // Leaving this out would move Cancel, Move and Copy up one slot, and a later call to any of them
  // would reach the wrong method.
  virtual HRESULT STDMETHODCALLTYPE
  GetObjectIDsFromPersistentUniqueIDs(::IPortableDevicePropVariantCollection* persistentUniqueIDs,
                                      ::IPortableDevicePropVariantCollection** objectIDs) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(::IPortableDevicePropVariantCollection* objectIDs,
                                         LPCWSTR destinationFolderObjectID,
                                         ::IPortableDevicePropVariantCollection** results) = 0;
  virtual HRESULT STDMETHODCALLTYPE Copy(::IPortableDevicePropVariantCollection* objectIDs,
                                         LPCWSTR destinationFolderObjectID,
                                         ::IPortableDevicePropVariantCollection** results) = 0;
};

struct IPortableDeviceProperties : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetSupportedProperties(LPCWSTR objectID, ::IPortableDeviceKeyCollection** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyAttributes(LPCWSTR objectID, REFPROPERTYKEY key,
                                                          ::IPortableDeviceValues** attributes) = 0;
  // Gives a new values object with an entry for each key asked for. A key that failed is not a
  // failed call, which is why its values are checked one by one.
  virtual HRESULT STDMETHODCALLTYPE GetValues(LPCWSTR objectID,
                                              ::IPortableDeviceKeyCollection* keys,
                                              ::IPortableDeviceValues** values) = 0;
  // Reports per-property outcomes in results, which Rename reads when the return value is a
  // success other than S_OK.
  virtual HRESULT STDMETHODCALLTYPE SetValues(LPCWSTR objectID, ::IPortableDeviceValues* values,
                                              ::IPortableDeviceValues** results) = 0;
  // Removes properties of an object, not the object itself; that is the Delete of
  // IPortableDeviceContent.
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectID,
                                           ::IPortableDeviceKeyCollection* keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
};

struct IPortableDeviceResources : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetSupportedResources(LPCWSTR objectID, ::IPortableDeviceKeyCollection** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResourceAttributes(LPCWSTR objectID, REFPROPERTYKEY key,
                                                          ::IPortableDeviceValues** attributes) = 0;
  // The mode is an STGM value and Read passes STGM_READ. The caller owns the returned stream
  // reference.
  virtual HRESULT STDMETHODCALLTYPE GetStream(LPCWSTR objectID, REFPROPERTYKEY key,
                                              const DWORD mode, DWORD* optimalBufferSize,
                                              IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(LPCWSTR objectID,
                                           ::IPortableDeviceKeyCollection* keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
  // The last slot. New contents are sent through CreateObjectWithPropertiesAndData instead, so
  // this one is only declared.
  virtual HRESULT STDMETHODCALLTYPE CreateResource(::IPortableDeviceValues* attributes,
                                                   IStream** data, DWORD* optimalWriteBufferSize,
                                                   LPWSTR* cookie) = 0;
};

}  // namespace cvn::platform::wpd::api
