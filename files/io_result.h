#pragma once
// The programs' I/O result codes and the one table that maps host errors onto them.
//
// 0 is success. 2..5 are the classic file-system errors, 100..103 the file-state errors,
// 150..162 device errors. A call site either tests the code, ignores it, or hands it to
// or_fail, which writes the run-time error report and ends the program.

#include <source_location>
#include <string>

namespace files {

namespace io {
inline constexpr int kOk = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kDiskReadError = 100;   // a read delivered fewer bytes than asked
inline constexpr int kDiskWriteError = 101;  // a write stored fewer bytes than asked / disk full
inline constexpr int kFileNotAssigned = 102;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kWriteProtected = 150;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kDataError = 154;
inline constexpr int kSectorNotFound = 158;
inline constexpr int kGeneralFailure = 162;
inline constexpr int kInvalidRealOperation = 207;
}  // namespace io

// Maps an errno value onto a result code (0 for 0).
int io_code_from_errno(int err);

// A `code` other than 0 writes the run-time error report and ends the program.
void or_fail(int code, std::source_location where = std::source_location::current());

// "permission denied" etc.: the OS reason for an errno, in lower case, for one-line messages.
std::string os_reason(int err);

}  // namespace files
