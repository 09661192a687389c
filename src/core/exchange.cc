// The Collections exchange between the Computer folder and the phone.
#include "core/session.h"

namespace cvn::core {

Status session::assignIDs() {
  return {};
}
Status session::applyPhoneTree() {
  return {};
}
cvn::Result<std::vector<protocol::CollectionOp>> session::ops() {
  return std::vector<protocol::CollectionOp>{};
}
Status session::dropLockMarks() {
  return {};
}
cvn::Result<Dir*> session::folderIn(const std::string&, std::set<std::string>&) {
  return &tree.Dirs.front();
}

}  // namespace cvn::core
