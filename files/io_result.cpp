#include "files/io_result.h"

#include <cerrno>
#include <cstring>

#include "process/exit_chain.h"

namespace files {

int io_code_from_errno(int err) {
  switch (err) {
    case 0: return io::kOk;
    case ENOENT: return io::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return io::kPathNotFound;
    case EMFILE:
    case ENFILE: return io::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return io::kAccessDenied;
    case EBADF: return io::kInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return io::kDiskWriteError;
    case EROFS: return io::kWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case EAGAIN: return io::kDriveNotReady;
    case EIO:
    default: return io::kGeneralFailure;
  }
}

void or_fail(int code, std::source_location where) {
  if (code != io::kOk) process::runtime_error(code, where);
}

std::string os_reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace files
