// SPDX-License-Identifier: LicenseRef-proprietary
// The one file-access interface every phone link offers. Paths are relative
// to the link's root and "/"-separated; the root is listed as ".".
#pragma once

#include <cstdint>
#include <memory>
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

  // A link that wraps another passes these three on.
  virtual Abilities Can() const { return {}; }
  // The sized create, on links that offer it.
  virtual SizedCreator* Sized() { return nullptr; }
  // Lets go of what the link holds open; whoever opened the link closes it.
  virtual Status Close() { return {}; }
};

// Offered by links that must announce a file's size before its data.
class SizedCreator {
 public:
  virtual ~SizedCreator() = default;
  virtual Result<std::unique_ptr<Writer>> CreateSized(const std::string& path, int64_t size) = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

}  // namespace cvn::protocol
