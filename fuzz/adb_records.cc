// SPDX-License-Identifier: LicenseRef-proprietary
// The adb link's record readers: what a phone or server sends back. The
// first byte picks the reader; the rest is the bytes on the connection.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "links/adb/adb.h"
#include "links/adb/wire.h"

namespace {

using namespace cvn;
using namespace cvn::links::adb;

// The fuzz input as a connection: reads come in pieces of varied sizes.
class Bytes : public detail::Wire {
 public:
  Bytes(const uint8_t* data, size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min({buf.size(), size_ - pos_, static_cast<size_t>(1 + pos_ % 977)});
    std::copy_n(data_ + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Result<size_t> ReadWithin(std::span<char> buf, std::chrono::milliseconds) override {
    return Read(buf);
  }
  Status Write(std::string_view, std::string_view) override { return {}; }

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t pick = data[0] % 4;
  data++;
  size--;
  switch (pick) {
    case 0: {
      Bytes w(data, size);
      auto list = detail::readListing(w, "x");
      if (list) {
        for (const auto& e : *list) {
          // A listed name is one element inside its folder.
          if (e.Name.empty() || e.Name == "." || e.Name == ".." ||
              e.Name.find('/') != std::string::npos || e.Name.find('\0') != std::string::npos) {
            std::abort();
          }
        }
      }
      break;
    }
    case 1: {
      auto w = std::make_unique<Bytes>(data, size);
      detail::FileReader r(std::move(w));
      auto text = ReadAll(r, 64 << 20);
      // The content never holds more than the chunks carried.
      if (text && text->size() > size) std::abort();
      break;
    }
    case 2: {
      auto rows = detail::parseDevices(std::string_view(reinterpret_cast<const char*>(data), size));
      for (const auto& r : rows) {
        if (r.serial.empty() || r.state.empty()) std::abort();
      }
      break;
    }
    default: {
      Bytes w(data, size);
      (void)detail::readHexText(w);
      (void)detail::shellAnswer(std::string(reinterpret_cast<const char*>(data), size));
      auto p = detail::full(std::string(reinterpret_cast<const char*>(data), size));
      // A phone path stays inside the export folder.
      if (p && !(p->starts_with(std::string(kExportFolder) + "/") || *p == kExportFolder)) {
        std::abort();
      }
      if (p && p->find("/../") != std::string::npos) std::abort();
      break;
    }
  }
  return 0;
}
