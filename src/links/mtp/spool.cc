// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/mtp/spool.h"

#include <optional>
#include <vector>

#include "base/hex.h"
#include "base/path.h"
#include "base/try.h"
#include "platform/platform.h"

namespace cvn::links::mtp::detail {
namespace {

constexpr size_t kChunk = 1 << 20;

class spooled : public Writer {
 public:
  spooled(std::unique_ptr<platform::File> file, conn& c, std::string parent, std::string name)
      : file_(std::move(file)), c_(c), parent_(std::move(parent)), name_(std::move(name)) {}

  Status Write(std::string_view data) override {
    if (!file_) return Fail("already closed");
    auto ok = file_->Write(data);
    if (ok) length_ += static_cast<int64_t>(data.size());
    if (!ok) failed_ = ok.error();
    return ok;
  }

  Status Close() override {
    if (!file_) return Fail("already closed");
    // A failed write sends nothing: the file would be short.
    auto sent = failed_ ? Status(Fail(*failed_)) : send();
    auto closed = file_->Close();
    file_.reset();
    if (!sent) return sent;
    return closed;
  }

 private:
  // Creates the object with the length written and copies the file into it.
  Status send() {
    auto w = TRY(c_.create(parent_, name_, length_));
    std::vector<char> buf(kChunk);
    for (int64_t at = 0; at < length_;) {
      auto n = file_->ReadAt(buf, at);
      if (!n || *n == 0) {
        // Closing a stream that is owed bytes abandons it: no object stays.
        (void)w->Close();
        if (!n) return Fail(std::move(n).error());
        return Fail(Error::Wrap("read " + file_->Path(), Error("the spooled file is short")));
      }
      if (auto ok = w->Write(std::string_view(buf.data(), *n)); !ok) {
        (void)w->Close();
        return ok;
      }
      at += static_cast<int64_t>(*n);
    }
    return w->Close();
  }

  std::unique_ptr<platform::File> file_;
  conn& c_;
  std::string parent_, name_;
  int64_t length_ = 0;
  std::optional<Error> failed_;
};

}  // namespace

Result<std::unique_ptr<Writer>> spool(conn& c, const std::string& parent, const std::string& name) {
  unsigned char random[8];
  TRY(platform::RandomBytes(random));
  std::string at = path::Join(platform::TempDir(), "cvn-mtp-" + Hex(random));
  auto file = TRY(platform::CreateNew(at, 0600));
  // Gone from the folder at once: the open file keeps the bytes, and no
  // way out, not even a killed process, leaves it behind.
  TRY(platform::Remove(at));
  return std::unique_ptr<Writer>(std::make_unique<spooled>(std::move(file), c, parent, name));
}

}  // namespace cvn::links::mtp::detail
