#pragma once
// A file written whole beside its target and renamed over it only when complete, so that a full
// disk or a crash never leaves half a file under the target's name.
//
// The new file gets the mode a plain create would give it (0666 less the umask), or, when it
// replaces a file, that file's permission bits, so that a private file stays private. Its
// temporary name is the target's with a suffix, the target's name shortened to leave room for
// it, so any legal name can be written. A target that exists and is not a regular file (a
// directory, a device, a pipe) is refused: renaming over it would remove it.

#include <string>

namespace files {

class FileReplacement {
 public:
  // Creates the temporary file beside `path`; error() is 0 or the errno of the failure
  // (ENOTSUP: the target is not a regular file).
  explicit FileReplacement(std::string path);
  // The same for `name` in the folder open as `folder` (held by the caller while this lives):
  // what the folder's path names meanwhile does not matter.
  FileReplacement(int folder, std::string name);
  ~FileReplacement();  // removes the temporary file unless commit() succeeded
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  int error() const { return error_; }
  int fd() const { return fd_; }  // -1 after a failure or commit()
  // The temporary file's path, while there is one.
  const std::string& partial_path() const { return partial_; }

  // Syncs the file, renames it over the target, syncs it and its folder again so that the
  // rename is on disk, and closes it. Returns 0 or the errno of the first failure, the folder's
  // sync included (the target is then replaced, but may not stay so after a power cut); a
  // failure before the rename also removes the temporary file. Only a folder that may not be
  // read (EACCES) or a file system that cannot sync one (EINVAL) is taken as synced. This is
  // the one durable replace: callers sync nothing more. With `durable` false nothing is synced:
  // the rename is still whole for every reader, but a power cut may leave the file that was
  // there before.
  int commit(bool durable = true);

 private:
  int folder_;  // AT_FDCWD, or the folder `path_` and the temporary name are in
  std::string path_;
  std::string partial_;
  int fd_ = -1;
  int error_ = 0;
};

// Removes what replacements of `path` left when a power cut came between a temporary file's
// creation and its rename: the regular files of this user beside `path` whose names are exactly
// such a temporary name (the target's, '.', six letters or digits). Links, folders and other
// users' files are left. Returns how many were removed. Call it only where no replacement of
// `path` can be running (its writer holds the lock of what it belongs to).
int remove_stale_replacements(const std::string& path);

// The reason of a FileReplacement error, as files::os_reason gives it, with its own words
// for a target that is not a regular file.
std::string replacement_reason(int error);

}  // namespace files
