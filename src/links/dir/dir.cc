// SPDX-License-Identifier: LicenseRef-proprietary
#include "links/dir/dir.h"

#include <optional>

#include "base/path.h"
#include "platform/platform.h"
#include "protocol/envelope.h"

namespace cvn::links {
namespace {

// A file being written on the phone's folder. A failed write fails Close as
// well, with that first failure: a Close without error means that the whole
// content is stored.
class fileWriter : public Writer {
 public:
  explicit fileWriter(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}
  Status Write(std::string_view data) override {
    if (failed_) return Fail(*failed_);
    auto ok = file_->Write(data);
    if (!ok) failed_ = ok.error();
    return ok;
  }
  bool CopyFrom(Reader& r, int64_t& copied) override {
    return !failed_ && file_->CopyFrom(r, copied);
  }
  Status Close() override {
    auto ok = file_->Close();
    if (failed_) return Fail(*failed_);
    return ok;
  }

 private:
  std::unique_ptr<platform::File> file_;
  std::optional<Error> failed_;
};

}  // namespace

std::string Dir::local(const std::string& p) const {
  std::string clean = path::Clean(p);
  // A path that climbs above the root stays at the root's level.
  while (clean == ".." || clean.starts_with("../"))
    clean = clean == ".." ? "." : clean.substr(3);
  return path::Join(root_, clean);
}

Result<std::unique_ptr<Writer>> Dir::Create(const std::string& p) {
  std::string target = local(p);
  auto f = platform::CreateFile(target);
  // The folder is made only when missing: most files go into a folder that
  // is already there, and a look per file adds up over many small ones.
  if (!f && Is(f.error(), ErrNotFound)) {
    if (auto ok = platform::MkdirAll(path::Dir(target)); !ok) return Fail(std::move(ok).error());
    f = platform::CreateFile(target);
  }
  if (!f) return Fail(std::move(f).error());
  return std::unique_ptr<Writer>(std::make_unique<fileWriter>(std::move(*f)));
}

Result<std::vector<protocol::Entry>> Dir::List(const std::string& p) {
  auto entries = platform::ReadDir(local(p));
  if (!entries) return Fail(std::move(entries).error());
  std::vector<protocol::Entry> out;
  out.reserve(entries->size());
  for (auto& e : *entries)
    out.push_back(protocol::Entry{std::move(e.Name), e.Info.dir, e.Info.Size});
  return out;
}

Result<std::unique_ptr<Reader>> Dir::Open(const std::string& p) {
  std::unique_ptr<Reader> reader;
  auto ok = protocol::Retry([&]() -> Status {
    auto f = platform::OpenRead(local(p));
    if (!f) return Fail(std::move(f).error());
    reader = std::move(*f);
    return {};
  });
  if (!ok) return Fail(std::move(ok).error());
  return reader;
}

Status Dir::RemoveAll(const std::string& p) {
  return protocol::Retry([&] { return platform::RemoveAll(local(p)); });
}

Status Dir::Rename(const std::string& from, const std::string& to) {
  return protocol::Retry([&] { return platform::Rename(local(from), local(to)); });
}

}  // namespace cvn::links
