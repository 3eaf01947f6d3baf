// POSIX files: the standard library offers no exclusive temporary file beside a target, no descriptor-level
// error reasons and no signal-safe cleanup, all of which atomic outputs need.
#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace novrek {
namespace {

// The temporary file of the output being written, for the signal handler; empty when there is none.
char g_temporary_path[PATH_MAX + 1];
volatile sig_atomic_t g_temporary_active = 0;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveTemporaryAndDie(int signal_number) {
  if (g_temporary_active) unlink(g_temporary_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Holds the cleanup signals back while the temporary file and its registration change together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : CLEANUP_SIGNALS) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

mode_t CreationMode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

std::string DescribeFailure(const FileError& failure) {
  const char* reason = failure.error == FileError::NOT_REGULAR_FILE ? "not a regular file" : std::strerror(failure.error);
  return std::string("cannot ") + failure.operation + ": " + reason;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path, FileError& failure) {
  // Non-blocking, so that a pipe put in a match's place cannot hang the open.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    failure = {"open", errno};
    return false;
  }
  struct stat info;
  int error = 0;
  if (fstat(fd_, &info) != 0) error = errno;
  else if (S_ISDIR(info.st_mode)) error = EISDIR;
  else if (!S_ISREG(info.st_mode)) error = FileError::NOT_REGULAR_FILE;
  if (error == 0) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd_);
    fd_ = -1;
    failure = {"open", error};
    return false;
  }
  read_error_ = 0;
  return true;
}

std::ptrdiff_t InputFile::ReadBlock(uint8_t* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::read(fd_, buffer + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      read_error_ = errno;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

bool InputFile::Rewind(FileError& failure) {
  if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
  failure = {"read", errno};
  return false;
}

bool InputFile::Size(int64_t& size, FileError& failure) const {
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    failure = {"read", errno};
    return false;
  }
  size = static_cast<int64_t>(info.st_size);
  return true;
}

bool InputFile::Close(FileError& failure) {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) == 0) return true;
  failure = {"close", errno};
  return false;
}

bool AtomicOutputFile::Create(const std::string& path, FileError& failure) {
  Discard();
  std::string temporary = DirectoryOf(path) + ".novrek-XXXXXX";
  if (temporary.size() > PATH_MAX) {
    failure = {"create", ENAMETOOLONG};
    return false;
  }
  SignalBlock hold;
  std::memcpy(g_temporary_path, temporary.c_str(), temporary.size() + 1);
  fd_ = mkostemp(g_temporary_path, O_CLOEXEC);
  if (fd_ < 0) {
    failure = {"create", errno};
    return false;
  }
  g_temporary_active = 1;
  if (fchmod(fd_, CreationMode()) != 0) {
    failure = {"create", errno};
    Discard();
    return false;
  }
  path_ = path;
  write_error_ = 0;
  return true;
}

bool AtomicOutputFile::WriteBlock(const uint8_t* data, std::size_t size) {
  if (write_error_ != 0) return false;
  while (size > 0) {
    ssize_t put = ::write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      write_error_ = errno;
      return false;
    }
    if (put == 0) {
      write_error_ = ENOSPC;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool AtomicOutputFile::Commit(FileError& failure) {
  if (write_error_ != 0) {
    failure = WriteFailure();
    Discard();
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    failure = {"close", errno};
    Discard();
    return false;
  }
  SignalBlock hold;
  bool renamed = std::rename(g_temporary_path, path_.c_str()) == 0;
  if (!renamed) {
    failure = {"rename", errno};
    unlink(g_temporary_path);
  }
  g_temporary_active = 0;
  return renamed;
}

void AtomicOutputFile::Discard() {
  SignalBlock hold;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (g_temporary_active) {
    unlink(g_temporary_path);
    g_temporary_active = 0;
  }
}

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction previous;
    // A signal that the caller chose to ignore (nohup, a shell's background job) stays ignored.
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  // A file-size limit then makes a write fail with EFBIG, which is reported like any other write failure,
  // instead of killing the process with a temporary file left behind.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace novrek
