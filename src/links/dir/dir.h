// SPDX-License-Identifier: LicenseRef-proprietary
// A local folder that plays the phone's exchange folder ("dir:<path>").
#pragma once

#include <string>

#include "protocol/transport.h"

namespace cvn::links {

class Dir : public protocol::Transport {
 public:
  explicit Dir(std::string root) : root_(std::move(root)) {}

  Result<std::unique_ptr<Writer>> Create(const std::string& path) override;
  Result<std::vector<protocol::Entry>> List(const std::string& path) override;
  Result<std::unique_ptr<Reader>> Open(const std::string& path) override;
  Status RemoveAll(const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  // Its readers are local files; one folder needs no second link.
  protocol::Abilities Can() const override { return {.Links = 1, .KernelCopy = true}; }

  const std::string& Root() const { return root_; }

 private:
  // The local path of a link path: cleaned lexically and joined to the root.
  std::string local(const std::string& path) const;

  std::string root_;
};

}  // namespace cvn::links
