// Standard input and output for the mask "-", over POSIX descriptors: the copy of a stream must be a file that
// no name points to, which only the descriptor level offers.
#include "standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace novrek {
namespace {

constexpr const char* COPY_CREATE = "create temporary file";
constexpr const char* COPY_WRITE = "write temporary file";
constexpr const char* COPY_READ = "read temporary file";

// Writes every byte: 0, or the reason it could not.
int WriteFull(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

std::string CopyDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// A file without a name in `directory`: O_TMPFILE where the file system has it; elsewhere a fresh name that is
// removed at once, with every signal held back in between so that no handler or interrupt sees it named.
int CreateUnnamedFile(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = directory + "/.novrek-copy-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  fd = mkostemp(path.data(), O_CLOEXEC);
  int error = errno;
  if (fd >= 0) ::unlink(path.data());
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return fd;
}

// A pipe on standard input holds 64 KiB by default, a few blocks: each wakes the program for a short read.
// A wider one lets the writer run ahead, and the reads fill whole blocks. Where the system refuses, the
// default stays.
void WidenInputPipe() {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
}

// A reader of standard output that went away: the end of the run, as for `cat`. SIGPIPE has ended the
// process already unless it is ignored or blocked.
[[noreturn]] void EndForClosedReader() { ::_exit(1); }

}  // namespace

const char* StandardOutputRefusal() {
  // Opened on /dev/null at start-up: the data would be lost without a word, or made of nothing.
  if (WasClosedAtStart(STDOUT_FILENO)) return "cannot write: standard output is closed";
  if (WasClosedAtStart(STDIN_FILENO)) return "cannot read: standard input is closed";
  if (::isatty(STDOUT_FILENO) == 1) return "cannot write: standard output is a terminal";
  struct stat in, out;
  if (fstat(STDIN_FILENO, &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    return "cannot write: standard output is standard input";
  return nullptr;
}

StandardInput::StandardInput() { WidenInputPipe(); }

std::ptrdiff_t StandardInput::ReadBlock(uint8_t* buffer, std::size_t size) {
  return ReadFull(STDIN_FILENO, buffer, size, read_error_);
}

int64_t StandardInput::KnownSize() const {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (offset < 0) return -1;
  return offset < info.st_size ? static_cast<int64_t>(info.st_size - offset) : 0;
}

TwicePassedInput::~TwicePassedInput() {
  if (spool_ >= 0) ::close(spool_);
}

bool TwicePassedInput::Open(FileError& failure) {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0) {
    failure = {"read", errno};
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (offset >= 0) {
      start_ = static_cast<int64_t>(offset);
      return true;
    }
  }
  WidenInputPipe();
  spool_ = CreateUnnamedFile(CopyDirectory());
  if (spool_ < 0) {
    failure = {COPY_CREATE, errno};
    return false;
  }
  return true;
}

std::ptrdiff_t TwicePassedInput::ReadAndCopy(uint8_t* buffer, std::size_t size) {
  int error = 0;
  std::ptrdiff_t got = ReadFull(STDIN_FILENO, buffer, size, error);
  if (got < 0) {
    failure_ = {"read", error};
    return -1;
  }
  if ((error = WriteFull(spool_, buffer, static_cast<std::size_t>(got))) != 0) {
    failure_ = {COPY_WRITE, error};
    return -1;
  }
  spooled_ += got;
  return got;
}

std::ptrdiff_t TwicePassedInput::ReadBlock(uint8_t* buffer, std::size_t size) {
  int error = 0;
  if (spool_ < 0) {
    std::ptrdiff_t got = ReadFull(STDIN_FILENO, buffer, size, error);
    if (got < 0) failure_ = {"read", error};
    return got;
  }
  if (!second_pass_) return ReadAndCopy(buffer, size);
  std::ptrdiff_t got = ReadFull(spool_, buffer, size, error);
  if (got < 0) failure_ = {COPY_READ, error};
  return got;
}

bool TwicePassedInput::Rewind(FileError& failure) {
  if (spool_ < 0) {
    if (::lseek(STDIN_FILENO, static_cast<off_t>(start_), SEEK_SET) >= 0) return true;
    failure = {"read", errno};
    return false;
  }
  if (!second_pass_) {
    // The first pass may stop early (the statistics count a limited prefix), or not have begun: the rest is
    // copied too.
    static uint8_t rest[1 << 16];
    for (std::ptrdiff_t got; (got = ReadAndCopy(rest, sizeof rest)) != 0;) {
      if (got < 0) {
        failure = failure_;
        return false;
      }
    }
    second_pass_ = true;
  }
  if (::lseek(spool_, 0, SEEK_SET) == 0) return true;
  failure = {COPY_READ, errno};
  return false;
}

std::ptrdiff_t TwicePassedInput::ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const {
  if (spool_ >= 0) return ReadFullAt(spool_, offset, buffer, size, error);
  return ReadFullAt(STDIN_FILENO, static_cast<uint64_t>(start_) + offset, buffer, size, error);
}

FileError TwicePassedInput::ReadAtFailure(int error) const {
  return spool_ >= 0 ? FileError{COPY_READ, error} : FileError{"read", error};
}

bool TwicePassedInput::Size(int64_t& size, FileError& failure) const {
  if (spool_ >= 0) {
    size = spooled_;
    return true;
  }
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0) {
    failure = {"read", errno};
    return false;
  }
  size = info.st_size > start_ ? static_cast<int64_t>(info.st_size) - start_ : 0;
  return true;
}

bool StandardOutput::WriteBlock(const uint8_t* data, std::size_t size) {
  if (write_error_ != 0) return false;
  write_error_ = WriteFull(STDOUT_FILENO, data, size);
  if (write_error_ == EPIPE) EndForClosedReader();
  return write_error_ == 0;
}

bool StandardOutput::SurelyTakes(std::size_t size) {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
  return S_ISREG(info.st_mode) && room_.SurelyTakes(STDOUT_FILENO, size);
}

}  // namespace novrek
