#include "input_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "temporary_slots.h"

namespace novrek {
namespace {

constexpr const char* COPY_CREATE = "create temporary file";
constexpr const char* COPY_WRITE = "write temporary file";
constexpr const char* COPY_READ = "read temporary file";

// Where the copy of a stream goes: $TMPDIR, or /tmp when that is unset or empty. The environment's own text,
// which lives as long as the process, so that a failure can name it.
const char* CopyDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// A file without a name in `directory`: O_TMPFILE where the file system has it; elsewhere a fresh name that is
// removed at once, with every signal held back in between and as a TemporaryChange, so that no handler or
// interrupt sees it named.
int CreateUnnamedFile(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = directory + "/.novrek-copy-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  int error;
  {
    TemporaryChange change;
    fd = mkostemp(path.data(), O_CLOEXEC);
    error = errno;
    if (fd >= 0) ::unlink(path.data());
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return fd;
}

// The pseudo file systems, whose regular files the kernel makes as they are read: a file shows a page (sysfs and
// configfs attributes: 4096) or nothing (procfs, kernfs and the rest: 0) whatever it then yields, or the size
// it had when listed (efivarfs, pstore). The file systems whose files hold what their sizes say (tmpfs, ramfs,
// hugetlbfs, FUSE, network and overlay file systems) are not here: their files are read at offsets, on every
// core when large, and their progress shown against the size.
constexpr uint32_t PSEUDO_FILE_SYSTEMS[] = {
    0x9fa0,      // procfs
    0x62656572,  // sysfs
    0x64626720,  // debugfs
    0x74726163,  // tracefs
    0x73636673,  // securityfs
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x0027e0eb,  // cgroup
    0x63677270,  // cgroup2
    0x07655821,  // resctrl
    0x62656570,  // configfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0xde5e81e4,  // efivarfs
    0x42494e4d,  // binfmt_misc
};

}  // namespace

bool FileSystemSizesAreBytes(uint32_t type) {
  return std::find(std::begin(PSEUDO_FILE_SYSTEMS), std::end(PSEUDO_FILE_SYSTEMS), type) ==
         std::end(PSEUDO_FILE_SYSTEMS);
}

int64_t KnownFileSize(int fd, int64_t size) {
  if (size <= 0) return -1;
#ifdef __linux__
  // The magic numbers are 32 bits, whatever the width of f_type.
  struct statfs file_system;
  if (fstatfs(fd, &file_system) == 0 && !FileSystemSizesAreBytes(static_cast<uint32_t>(file_system.f_type)))
    return -1;
#else
  (void)fd;
#endif
  return size;
}

StreamCopy::~StreamCopy() {
  if (fd_ >= 0) ::close(fd_);
}

bool StreamCopy::Create(FileError& failure) {
  const char* directory = CopyDirectory();
  fd_ = CreateUnnamedFile(directory);
  if (fd_ >= 0) return true;
  failure = {COPY_CREATE, errno, directory};
  return false;
}

std::ptrdiff_t StreamCopy::ReadAndCopy(int stream, uint8_t* buffer, std::size_t size, FileError& failure) {
  int error = 0;
  const std::ptrdiff_t got = ReadFull(stream, buffer, size, error);
  if (got < 0) {
    failure = {"read", error};
    return -1;
  }
  if (got == 0) return 0;
  if (fd_ < 0 && !Create(failure)) return -1;
  if ((error = WriteFull(fd_, buffer, static_cast<std::size_t>(got))) != 0) {
    failure = {COPY_WRITE, error, CopyDirectory()};
    return -1;
  }
  size_ += got;
  return got;
}

bool StreamCopy::Rewind(int stream, FileError& failure) {
  if (!copied_) {
    // The first pass may stop early (the statistics count a limited prefix), or not have begun: the rest is
    // copied too. A buffer of its own, since the files of a batch are copied on several threads at once.
    constexpr std::size_t PIECE = 1 << 16;
    const std::unique_ptr<uint8_t[]> rest(new uint8_t[PIECE]);
    for (std::ptrdiff_t got; (got = ReadAndCopy(stream, rest.get(), PIECE, failure)) != 0;)
      if (got < 0) return false;
    copied_ = true;
  }
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_SET) == 0) return true;
  failure = {COPY_READ, errno, CopyDirectory()};
  return false;
}

std::ptrdiff_t StreamCopy::Read(uint8_t* buffer, std::size_t size, FileError& failure) {
  if (fd_ < 0) return 0;
  int error = 0;
  const std::ptrdiff_t got = ReadFull(fd_, buffer, size, error);
  if (got < 0) failure = ReadAtFailure(error);
  return got;
}

std::ptrdiff_t StreamCopy::ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const {
  return fd_ < 0 ? 0 : ReadFullAt(fd_, offset, buffer, size, error);
}

FileError StreamCopy::ReadAtFailure(int error) const { return {COPY_READ, error, CopyDirectory()}; }

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Open(const std::string& path, FileError& failure, Passes passes) {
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
  metadata_.permissions = info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  metadata_.owner = info.st_uid;
  metadata_.group = info.st_gid;
  metadata_.access_time = info.st_atim;
  metadata_.modification_time = info.st_mtim;
  size_ = KnownFileSize(fd_, static_cast<int64_t>(info.st_size));
  offset_ = 0;
  if (size_ >= 0) reach_ = Reach::AtOffsets;
  else reach_ = passes == Passes::Two ? Reach::ThroughCopy : Reach::InOrder;
  read_failure_ = {"read", 0};
  return true;
}

std::ptrdiff_t InputFile::ReadBlock(uint8_t* buffer, std::size_t size) {
  if (reach_ == Reach::ThroughCopy) return copy_.ReadBlock(fd_, buffer, size, read_failure_);
  int error = 0;
  // A stream by read, not pread: some pseudo-files cannot be read at an offset.
  const std::ptrdiff_t got =
      reach_ == Reach::InOrder ? ReadFull(fd_, buffer, size, error) : ReadFullAt(fd_, offset_, buffer, size, error);
  if (got < 0) read_failure_ = {"read", error};
  else offset_ += static_cast<uint64_t>(got);
  return got;
}

bool InputFile::Rewind(FileError& failure) {
  switch (reach_) {
    case Reach::AtOffsets: break;
    case Reach::ThroughCopy: return copy_.Rewind(fd_, failure);
    case Reach::InOrder:
      if (::lseek(fd_, 0, SEEK_SET) != 0) {
        failure = {"read", errno};
        return false;
      }
      break;
  }
  offset_ = 0;
  return true;
}

bool InputFile::Size(int64_t& size, FileError&) const {
  size = reach_ == Reach::ThroughCopy ? copy_.Size() : size_;
  return true;
}

bool InputFile::Close(FileError& failure) {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) == 0) return true;
  failure = {"close", errno};
  return false;
}

}  // namespace novrek
