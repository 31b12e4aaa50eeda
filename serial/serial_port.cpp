#include "serial/serial_port.h"

// termios2 lives in the kernel's headers, which clash with glibc's <termios.h>: this file
// uses only the kernel's.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>  // the modem-line bits
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "aldl/tick_counter.h"
#include "files/file_lock.h"
#include "files/io_result.h"
#include "process/exit_chain.h"

namespace serial {
namespace {

constexpr int kWriteStallMs = 1000;  // a device that takes no byte for this long is gone

void* int_arg(int value) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
}

int ioctl_retrying(SerialSyscalls& sys, int fd, unsigned long request, void* arg) {
  int r;
  do r = sys.ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string device_group(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  const group* g = getgrgid(st.st_gid);
  return g ? g->gr_name : "";
}

std::string permission_advice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Joining the device's group helps only when that group may read and write it; root's
    // group never is the answer.
    const bool group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!group_may_use || st.st_gid == 0) {
      const passwd* owner = getpwuid(st.st_uid);
      const std::string who = owner ? owner->pw_name : "uid " + std::to_string(st.st_uid);
      return "only its owner (" + who +
             ") may use it; have it given to the dialout group (a udev "
             "rule), or run as " +
             who;
    }
  }
  const std::string group = device_group(path);
  const std::string name = group.empty() ? std::string("dialout") : group;
  return "you need to be in the group that owns the device (" +
         (group.empty() ? std::string("e.g. dialout") : group) + "): sudo usermod -aG " + name +
         " $USER, then log in again";
}

std::string busy_advice(const std::string& path) {
  std::string held_by;
  for (const std::string& holder : files::open_holders(path))
    held_by += (held_by.empty() ? "" : ", ") + holder;
  if (!held_by.empty())
    return "held open by " + held_by + "; end it, or unplug and replug the cable";
  return "unplug and replug the cable; if that does not help, a program of another user holds it";
}

const process::Clock& default_clock() {
  static const process::MonotonicClock* c = new process::MonotonicClock;
  return *c;
}

SerialPort::SerialPort(ByteSink sink, std::string program_name, SerialSyscalls& syscalls,
                       Report report, const process::Clock* clock)
    : sink_(std::move(sink)),
      program_name_(std::move(program_name)),
      sys_(syscalls),
      report_(report ? std::move(report) : Report(process::diagnostic)),
      clock_(clock ? *clock : default_clock()) {
  static_assert(sizeof(termios2) <= sizeof(settings_));
}

SerialPort::~SerialPort() {
  close();
}

bool SerialPort::configure(int fd, int& err) {
  termios2 t{};
  if (ioctl_retrying(sys_, fd, TCGETS2, &t) != 0) {
    err = errno;
    return false;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = kAldlBaud;
  t.c_ospeed = kAldlBaud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (ioctl_retrying(sys_, fd, TCSETS2, &t) != 0) {
    err = errno;
    return false;
  }
  termios2 back{};
  actual_baud_ = ioctl_retrying(sys_, fd, TCGETS2, &back) == 0 ? back.c_ospeed : kAldlBaud;
  std::memcpy(settings_.data(), &t, sizeof t);
  wake_count_ = 1;
  return true;
}

bool SerialPort::open(const std::string& path) {
  close();
  path_ = path;
  const int fd = sys_.open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(Stage::kOpen, errno);
    return false;
  }
  auto give_up = [&](Stage stage, int err) {
    sys_.close(fd);
    fail(stage, err);
    return false;
  };
  // Lock before touching the settings: a second program must not change a line in use.
  if (sys_.flock(fd, LOCK_EX | LOCK_NB) != 0) return give_up(Stage::kLock, errno);
  int err = 0;
  termios2 probe{};
  if (ioctl_retrying(sys_, fd, TCGETS2, &probe) != 0) return give_up(Stage::kNotSerial, errno);
  if (!configure(fd, err)) return give_up(Stage::kRate, err);
  wake_count_honoured_ = true;  // what an earlier device's driver did says nothing of this one
  // Best effort from here: pseudo-terminals and some drivers know none of these. No exclusive
  // mode (TIOCEXCL): it belongs to the tty, so a crash would leave it set against every
  // ordinary user while anything else keeps the device open; the flock above dies with us.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl_retrying(sys_, fd, TIOCMBIS, &lines);
  serial_struct ss{};
  if (ioctl_retrying(sys_, fd, TIOCGSERIAL, &ss) == 0 && !(ss.flags & ASYNC_LOW_LATENCY)) {
    ss.flags |= ASYNC_LOW_LATENCY;
    ioctl_retrying(sys_, fd, TIOCSSERIAL, &ss);
  }
  ioctl_retrying(sys_, fd, TCFLSH, int_arg(TCIFLUSH));
  fd_ = fd;

  if (failure_reported_) report_(program_name_ + ": " + path_ + ": the line is open again");
  failure_reported_ = false;
  const std::int64_t off = static_cast<std::int64_t>(actual_baud_) - kAldlBaud;
  if (!rate_warned_ && (off < 0 ? -off : off) * 100 > kAldlBaud) {
    rate_warned_ = true;
    report_(program_name_ + ": warning: " + path_ + " runs at " + std::to_string(actual_baud_) +
            " baud, not 8192; the controller will not understand it (this adapter cannot do the "
            "ALDL rate)");
  }
  return true;
}

bool SerialPort::retry_open() {
  if (is_open()) return true;
  if (path_.empty()) return false;
  return open(path_);
}

void SerialPort::fail(Stage stage, int err) {
  const bool repeated = failure_reported_ && stage == last_stage_ && err == last_errno_;
  // After "went away", a device node that is simply gone is the same news again.
  const bool still_gone = failure_reported_ && last_stage_ == Stage::kLost &&
                          stage == Stage::kOpen &&
                          (err == ENOENT || err == ENODEV || err == ENXIO || err == EIO);
  failure_reported_ = true;
  last_stage_ = stage;
  last_errno_ = err;
  if (repeated || still_gone) return;
  std::string why;
  switch (stage) {
    case Stage::kOpen:
      if (err == EBUSY) {
        why = "cannot open " + path_ + ": it is in use by another program (" + busy_advice(path_) +
              ")";
      } else {
        why = "cannot open " + path_ + ": " + files::os_reason(err);
        if (err == EACCES || err == EPERM) {
          why += "; " + permission_advice(path_);
        } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
          why += " (is the cable plugged in? ALDL_PORT names the device)";
        }
      }
      break;
    case Stage::kLock: {
      const std::string holder = files::lock_holder(path_);
      why = "cannot open " + path_ + ": it is in use by another program" +
            (holder.empty() ? std::string() : " (" + holder + ")");
      break;
    }
    case Stage::kNotSerial:
      why = "cannot use " + path_ + ": it is not a serial device (" + files::os_reason(err) + ")";
      break;
    case Stage::kRate:
      why = "cannot use " + path_ + ": the device refuses the line rate of 8192 baud (" +
            files::os_reason(err) + ")";
      break;
    case Stage::kLost:
      why = path_ + ": the device went away (" + files::os_reason(err) + ")";
      break;
  }
  report_(program_name_ + ": " + why + "; trying again at each poll");
}

SerialPort::Trouble SerialPort::trouble() const {
  if (fd_ >= 0 || !failure_reported_) return Trouble::kNone;
  switch (last_stage_) {
    case Stage::kOpen:
      return last_errno_ == EBUSY ? Trouble::kInUse : Trouble::kCannotOpen;
    case Stage::kLock:
      return Trouble::kInUse;
    case Stage::kNotSerial:
      return Trouble::kNotSerial;
    case Stage::kRate:
      return Trouble::kRate;
    case Stage::kLost:
      return Trouble::kGone;
  }
  return Trouble::kCannotOpen;
}

void SerialPort::lost(int err) {
  close();
  fail(Stage::kLost, err);
}

void SerialPort::before_poll() {
  // A raised count is left in place after the poll's wait, which mostly asks for the same
  // again next time; any other wait that watches the line wants every byte.
  if (!caller_delivers_ && wake_count_ > 1 && poll_fd() >= 0) wake_after(1);
}

int SerialPort::poll_fd() const {
  if (fd_ < 0 || held() > 0) return -1;
  if (watch_from_ == aldl::kNever) return -1;
  if (watch_from_ != 0 && clock_.now() < watch_from_) return -1;
  return fd_;
}

std::optional<process::Nanos> SerialPort::next_timer() const {
  if (fd_ < 0) return std::nullopt;
  if (watch_from_ != 0) return watch_from_;
  if (held() > 0 && !caller_delivers_)
    return process::Nanos{0};  // due at once: delivered without sleeping
  return std::nullopt;
}

void SerialPort::on_timer(process::Nanos now) {
  if (watch_from_ != 0) {
    if (now < watch_from_) return;
    // The unwatched time is over: what the kernel gathered meanwhile is read now, which spares
    // a poll that would only report it.
    watch_from_ = 0;
    if (held() == 0) fill();
    if (caller_delivers_) return;
  }
  if (held() == 0 || caller_delivers_) return;
  sink_(held_bytes_[held_begin_++]);
}

void SerialPort::unwatch_until(process::Nanos from) {
  watch_from_ = from > clock_.now() ? from : 0;
}

void SerialPort::wake_after(std::size_t count) {
  if (count < 1) count = 1;
  if (count > 255) count = 255;
  if (!wake_count_honoured_ && count > 1) count = 1;
  if (fd_ < 0 || count == wake_count_) return;
  if (set_vmin(count) != 0) {
    wake_count_honoured_ = false;  // keeps the count it had; 1 is asked for again below
    if (count != 1) wake_after(1);
    return;
  }
  wake_count_ = count;
}

int SerialPort::set_vmin(std::size_t count) {
  termios2 t{};
  std::memcpy(&t, settings_.data(), sizeof t);
  t.c_cc[VMIN] = static_cast<cc_t>(count);
  return ioctl_retrying(sys_, fd_, TCSETS2, &t);
}

bool SerialPort::fill() {
  const ssize_t n = sys_.read(fd_, held_bytes_.data(), held_bytes_.size());
  if (n > 0) {
    held_begin_ = 0;
    held_end_ = static_cast<std::size_t>(n);
    last_read_at_ = clock_.now();
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  lost(n == 0 ? EIO : errno);
  return false;
}

void SerialPort::on_ready(short revents) {
  if (fd_ < 0) return;
  // What is read here is handed over by on_timer in this same dispatch (one byte), or by the
  // caller: never two bytes without a test between them.
  if (revents & POLLIN) {
    if (held() == 0 && fill() && held() < wake_count_ && !(revents & (POLLHUP | POLLERR))) {
      // Readable with fewer bytes than asked for: this driver does not apply VMIN to poll.
      wake_count_honoured_ = false;
      wake_after(1);
    }
    return;
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) lost(EIO);
}

bool SerialPort::deliver_held() {
  if (held() == 0) return false;
  sink_(held_bytes_[held_begin_++]);
  return true;
}

bool SerialPort::deliver_one() {
  if (fd_ < 0) return false;
  if (held() == 0 && !fill()) return false;
  sink_(held_bytes_[held_begin_++]);
  return true;
}

void SerialPort::send(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = sys_.write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The driver's buffer is full: wait for room, not for the bytes to leave.
      pollfd p{fd_, POLLOUT, 0};
      const int r = sys_.poll(&p, 1, kWriteStallMs);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        lost(ETIMEDOUT);
      } else if (r < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        lost(r < 0 ? errno : EIO);
      }
      continue;
    }
    lost(n == 0 ? EIO : errno);
  }
}

void SerialPort::discard_input() {
  held_begin_ = held_end_ = 0;
  if (fd_ >= 0) ioctl_retrying(sys_, fd_, TCFLSH, int_arg(TCIFLUSH));
}

void SerialPort::close() {
  if (fd_ < 0) return;
  held_begin_ = held_end_ = 0;  // what was not handed over is discarded with the device
  watch_from_ = 0;
  // The settings outlive the descriptor on most drivers: leave the next opener every byte. On a
  // device that has just gone this fails, which tells nothing about its driver.
  if (wake_count_ > 1) (void)set_vmin(1);
  wake_count_ = 1;
  sys_.flock(fd_, LOCK_UN);
  sys_.close(fd_);
  fd_ = -1;
}

}  // namespace serial
