// SPDX-License-Identifier: LicenseRef-proprietary
// The one file-access interface every phone link offers. Paths are relative
// to the link's root and "/"-separated; the root is listed as ".".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace cvn::protocol {

// Link failures that the engine tells apart, whatever the link.
// The phone's file service refused one operation while the link works.
inline constexpr Sentinel ErrPhoneAnswered{"phone answered"};
// The link itself broke.
inline constexpr Sentinel ErrConnectionLost{"AFC connection lost"};

struct Entry {
  std::string Name;
  bool Dir = false;
  int64_t Size = 0;
};

// What a link can do beyond the five operations. Callers ask the link
// instead of guessing from the phone spec or the link's type.
struct Abilities {
  // How many links may write at once. Above one, the same phone can be
  // opened again, one more link per task that writes in parallel.
  int Links = 1;
  // Its readers are local files, which a local file copies from in the
  // kernel (platform::File::CopySome).
  bool KernelCopy = false;
};

class SizedCreator;
class BatchWriter;

class Transport {
 public:
  virtual ~Transport() = default;
  // Creates or truncates the file, making missing folders on the way.
  virtual Result<std::unique_ptr<Writer>> Create(const std::string& path) = 0;
  virtual Result<std::vector<Entry>> List(const std::string& path) = 0;
  // A missing file fails with an error that matches ErrNotFound.
  virtual Result<std::unique_ptr<Reader>> Open(const std::string& path) = 0;
  // A missing path is success.
  virtual Status RemoveAll(const std::string& path) = 0;
  // Within one folder, replacing an existing target.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;

  // A link that wraps another passes these on.
  virtual Abilities Can() const { return {}; }
  // The sized create, on links that offer it.
  virtual SizedCreator* Sized() { return nullptr; }
  // A writer of many files in a row, on links that carry a file's bytes
  // before the answer to the last; null on the others. A wrapper that
  // must see every operation offers none.
  virtual std::unique_ptr<BatchWriter> Batch() { return nullptr; }
  // Lets go of what the link holds open; whoever opened the link closes it.
  virtual Status Close() { return {}; }
};

// Offered by links that must announce a file's size before its data.
class SizedCreator {
 public:
  virtual ~SizedCreator() = default;
  virtual Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t size) = 0;
};

// Writes files as WriteFile does (to path + ".part", renamed into place
// once whole), but without waiting a round trip for each: a file's answer
// may come after the next file's bytes went out, and the renames of many
// files go together. Each rename alone is atomic, so a cut leaves every
// file at its ".part" name or at its own.
class BatchWriter {
 public:
  virtual ~BatchWriter() = default;
  // Sends data as the content of path.
  virtual Status Put(const std::string& path, Reader& data) = 0;
  // Waits for the answer to every Put, then renames each file into place.
  // The first failure of any of them fails this; the writer is spent.
  virtual Status Finish() = 0;
};

// A BatchWriter spent by its first failure: every later call answers that
// same failure. Links fill in put and finish.
class SpentOnFailure : public BatchWriter {
 public:
  Status Put(const std::string& path, Reader& data) final {
    if (failed_) return Fail(*failed_);
    return keep(put(path, data));
  }
  Status Finish() final {
    if (failed_) return Fail(*failed_);
    return keep(finish());
  }

 protected:
  virtual Status put(const std::string& path, Reader& data) = 0;
  virtual Status finish() = 0;
  bool Failed() const { return failed_.has_value(); }

 private:
  Status keep(Status ok) {
    if (!ok) failed_ = ok.error();
    return ok;
  }
  std::optional<Error> failed_;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace cvn::protocol
