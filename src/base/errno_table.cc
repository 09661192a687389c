// SPDX-License-Identifier: LicenseRef-proprietary
#include "base/errno_table.h"

#include <cerrno>

namespace cvn {

const Sentinel* KindOfErrno(int number) {
  switch (number) {
    case ENOENT:
      return &ErrNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return &ErrExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return &ErrPermission;
    // A full disk is kept apart from other exhaustion: the user can act on it.
    case ENOSPC:
#ifdef EDQUOT  // not every C library has the quota's number
    case EDQUOT:
#endif
      return &ErrDiskFull;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return &ErrExhausted;
    case EBUSY:
    case ETXTBSY:
      return &ErrInUse;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP:
    case EILSEQ:
      return &ErrInvalid;
    case ENOTDIR:
      return &ErrNotDir;
    case EISDIR:
      return &ErrIsDir;
    case ENOSYS:
    case EOPNOTSUPP:
    case EXDEV:
      return &ErrUnsupported;
    default:
      return nullptr;
  }
}

}  // namespace cvn
