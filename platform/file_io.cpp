// POSIX files: the standard library offers no exclusive temporary file beside a target, no descriptor-level
// error reasons and no signal-safe cleanup, all of which atomic outputs need.
#include "file_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace novrek {
namespace {

constexpr char TEMPORARY_PREFIX[] = ".novrek-";
constexpr std::size_t TEMPORARY_PREFIX_LENGTH = sizeof TEMPORARY_PREFIX - 1;
constexpr std::size_t TEMPORARY_UNIQUE_LENGTH = 6;  // the "XXXXXX" that mkostemp replaces

// The temporary files of the outputs being written, for the signal handler. A slot is claimed (FILLING),
// gets its path, becomes ACTIVE once its file exists, and is FREE again after the rename or the removal; it
// changes only within a TemporaryChange.
enum SlotState : int { SLOT_FREE, SLOT_FILLING, SLOT_ACTIVE };

struct TemporarySlot {
  std::atomic<int> state{SLOT_FREE};
  char path[PATH_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slot states");

TemporarySlot g_temporary_slots[AtomicOutputFile::MAX_OPEN_OUTPUTS];

// Set by the signal handler: the process is ending, and no temporary file may be made, renamed or removed
// from then on.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
// The threads within a TemporaryChange, which the handler waits for.
std::atomic<int> g_changes_under_way{0};

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void RemoveTemporariesAndDie(int signal_number) {
  // Whichever thread took the signal, the others go on meanwhile: from here none begins a change, and those
  // under way end within a few system calls, after which every slot stays as it is.
  g_ending.store(true);
  while (g_changes_under_way.load() != 0) {
  }
  for (TemporarySlot& slot : g_temporary_slots)
    if (slot.state.load() == SLOT_ACTIVE) unlink(slot.path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A free slot, or -1 where more outputs are open at once than the signal cleanup can track.
int ClaimTemporarySlot(FileError& failure) {
  for (int i = 0; i < AtomicOutputFile::MAX_OPEN_OUTPUTS; ++i) {
    int free = SLOT_FREE;
    if (g_temporary_slots[i].state.compare_exchange_strong(free, SLOT_FILLING)) return i;
  }
  failure = {"create", EMFILE};
  return -1;
}

// Holds the cleanup signals back from this thread for its lifetime.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : CLEANUP_SIGNALS) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

// A named temporary file and its slot changing together: made and registered, renamed and released, removed
// and released. A signal handler on another thread waits until the change is complete, so it finds every
// file there is; on this thread the signals wait instead, since the handler would wait for itself. Once the
// process is ending no change begins: the thread stops here for the few moments left. No allocation within,
// which could wait for a lock that the interrupted thread holds.
class TemporaryChange {
 public:
  TemporaryChange() {
    g_changes_under_way.fetch_add(1);
    if (!g_ending.load()) return;
    g_changes_under_way.fetch_sub(1);
    for (;;) pause();
  }
  ~TemporaryChange() { g_changes_under_way.fetch_sub(1); }

 private:
  SignalBlock held_;  // made first and undone last
};

// The process-wide facts below are found once through pthread_once rather than a static's guard: a child of
// fork() made while another thread was finding one would find the guard taken for ever, where glibc lets it
// run the once again.
mode_t g_creation_mode = 0;
pthread_once_t g_creation_mode_found = PTHREAD_ONCE_INIT;

mode_t CreationMode() {
  pthread_once(&g_creation_mode_found, [] {
    const mode_t mask = umask(0);
    umask(mask);
    g_creation_mode = static_cast<mode_t>(0666 & ~mask);
  });
  return g_creation_mode;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A regular file that its owner may not write, or that this process could not open for writing, is not
// replaced; a link in the output's place is replaced itself, never written through, and anything else is
// left to the rename. `exists` tells whether the name is taken.
bool CheckReplaceable(const std::string& path, bool& exists, FileError& failure) {
  struct stat info;
  exists = lstat(path.c_str(), &info) == 0;
  if (!exists || !S_ISREG(info.st_mode)) return true;
  if ((info.st_mode & S_IWUSR) == 0) {
    failure = {"create", EACCES};
    return false;
  }
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    failure = {"create", errno};
    return false;
  }
  return true;
}

// The input's group, and as root its owner too. False when the output's group stays another one, whose
// members must then not get the input group's rights.
bool TakeOwnership(int fd, const FileMetadata& source) {
  // Another owner needs root; a group, membership of it (or that the file has it already).
  const uid_t owner = geteuid() == 0 ? source.owner : static_cast<uid_t>(-1);
  return fchown(fd, owner, source.group) == 0;
}

// The output's final mode, owner and times. A step that fails leaves the file no more open than the input:
// it stays 0600 if its mode cannot be changed.
void GiveFinalMetadata(int fd, const FileMetadata* source) {
  if (source == nullptr) {
    fchmod(fd, CreationMode());
    return;
  }
  mode_t permissions = source->permissions;
  if (!TakeOwnership(fd, *source)) permissions &= static_cast<mode_t>(~S_IRWXG);
  fchmod(fd, permissions);
  const timespec times[2] = {source->access_time, source->modification_time};
  futimens(fd, times);
}

// Makes a rename in the directory of `path` durable. A failure costs no data: if the rename is lost, the
// older file is still there whole, so it is not reported.
// 0, or the reason the directory's entries could not be flushed.
int SyncDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// Whether an unnamed file can be given a name: through its descriptor's entry in /proc.
bool g_can_link_unnamed_files = false;
pthread_once_t g_unnamed_files_looked_at = PTHREAD_ONCE_INIT;

bool CanLinkUnnamedFiles() {
  pthread_once(&g_unnamed_files_looked_at, [] { g_can_link_unnamed_files = access("/proc/self/fd", X_OK) == 0; });
  return g_can_link_unnamed_files;
}

// The mkostemp template of a temporary file beside `path`; false for one longer than a path may be.
bool TemporaryTemplate(const std::string& path, std::string& temporary, FileError& failure) {
  temporary = DirectoryOf(path) + TEMPORARY_PREFIX + std::string(TEMPORARY_UNIQUE_LENGTH, 'X');
  if (temporary.size() <= PATH_MAX) return true;
  failure = {"create", ENAMETOOLONG};
  return false;
}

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

// The path through which the file open on `fd` can be linked to a name.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The loop of ReadFull and ReadFullAt: `read(at, wanted, filled)` reads into `at` up to `wanted` bytes that
// follow the `filled` ones already in the buffer.
template <typename Read>
std::ptrdiff_t FillBuffer(uint8_t* buffer, std::size_t size, int& error, Read read) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = read(buffer + filled, size - filled, filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

// Where the writes are measured faster so: on ext4 a write into allocated space skips the delayed allocation
// of each block; on tmpfs the allocation clears the memory that the write then fills, a third slower. And only
// where the room is ample: space allocated ahead must never be what another writer runs short of.
bool PaysToAllocateAhead(int fd) {
#ifdef __linux__
  constexpr long EXT4_MAGIC = 0xEF53;  // ext2, ext3 and ext4 share it
  constexpr uint64_t AMPLE_ROOM = uint64_t{1} << 30;
  struct statfs file_system;
  return fstatfs(fd, &file_system) == 0 && file_system.f_type == EXT4_MAGIC &&
         static_cast<uint64_t>(file_system.f_bavail) * static_cast<uint64_t>(file_system.f_bsize) >= AMPLE_ROOM;
#else
  (void)fd;
  return false;
#endif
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

bool OutputRoom::SurelyTakes(int fd, std::size_t size) {
  // Room that the file system's own blocks and other writers may take before this file's bytes.
  constexpr uint64_t MARGIN = 16 << 20;
  if (short_) return false;
  if (room_ < size) {
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    struct statvfs file_system;
    struct rlimit file_size;
    short_ = offset < 0 || fstatvfs(fd, &file_system) != 0 || getrlimit(RLIMIT_FSIZE, &file_size) != 0;
    if (short_) return false;
    const uint64_t free = static_cast<uint64_t>(file_system.f_bavail) * file_system.f_frsize;
    room_ = free > MARGIN ? free - MARGIN : 0;
    if (file_size.rlim_cur != RLIM_INFINITY) {
      const uint64_t below_limit =
          file_size.rlim_cur > static_cast<rlim_t>(offset) ? file_size.rlim_cur - static_cast<rlim_t>(offset) : 0;
      room_ = std::min<uint64_t>(room_, below_limit);
    }
    short_ = room_ < size;
    if (short_) return false;
  }
  room_ -= size;
  return true;
}

void SpaceAhead::Before(int fd, std::size_t size) {
  // Smaller files are written as they come: the two more calls cost them more than they save (a file of
  // 1.5 MiB took 0.1 ms longer), and those from 4 MiB on are the large ones, converted on every core.
  constexpr uint64_t ALLOCATE_FROM = 4 << 20;
  constexpr uint64_t STEP = 8 << 20;
  const uint64_t write_end = end_ + size;
  if (stopped_ || write_end <= allocated_to_ || write_end <= ALLOCATE_FROM) return;
  if (allocated_to_ == 0 && !PaysToAllocateAhead(fd)) {
    stopped_ = true;
    return;
  }
  const uint64_t from = std::max(allocated_to_, end_);
  const uint64_t to = write_end + STEP;
#ifdef FALLOC_FL_KEEP_SIZE
  // The file's size stays that of the bytes written, so a reader or a failure never sees the allocated space.
  stopped_ = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) != 0;
#else
  (void)fd;
  stopped_ = true;
#endif
  if (!stopped_) allocated_to_ = to;
}

int SpaceAhead::GiveBackRest(int fd) const {
  if (allocated_to_ == 0) return 0;
  // To the size the file has, whatever wrote it: a truncation that frees the space past it and cuts nothing.
  struct stat info;
  if (fstat(fd, &info) != 0 || ftruncate(fd, info.st_size) != 0) return errno;
  return 0;
}

std::string DescribeFailure(const FileError& failure) {
  if (failure.error == FileError::CHANGED_WHILE_READ) return "changed while it was read";
  const char* reason = failure.error == FileError::NOT_REGULAR_FILE ? "not a regular file" : std::strerror(failure.error);
  std::string place = failure.directory != nullptr ? std::string(" in ") + failure.directory : std::string();
  return std::string("cannot ") + failure.operation + place + ": " + reason;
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

int WriteFull(int fd, const uint8_t* data, std::size_t size) {
  const OutputPiece piece{data, size};
  int error = 0;
  WritePiecesFull(fd, &piece, 1, error);
  return error;
}

std::size_t WritePiecesFull(int fd, const OutputPiece* pieces, std::size_t count, int& error) {
  constexpr std::size_t MAX_PIECES_PER_CALL = 64;  // far below every system's IOV_MAX
  iovec vector[MAX_PIECES_PER_CALL];
  std::size_t whole = 0;     // pieces stored
  std::size_t put_into = 0;  // bytes of pieces[whole] stored
  error = 0;
  while (whole < count) {
    std::size_t n = 0;
    std::size_t asked = 0;
    for (; n < MAX_PIECES_PER_CALL && whole + n < count; ++n) {
      const std::size_t skip = n == 0 ? put_into : 0;
      vector[n].iov_base = const_cast<uint8_t*>(pieces[whole + n].data + skip);
      vector[n].iov_len = pieces[whole + n].size - skip;
      asked += vector[n].iov_len;
    }
    const ssize_t put = asked == 0 ? 0 : ::writev(fd, vector, static_cast<int>(n));
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return whole;
    }
    if (put == 0 && asked > 0) {
      error = ENOSPC;
      return whole;
    }
    // Past the pieces stored whole, into the one stored in part.
    for (std::size_t left = static_cast<std::size_t>(put); whole < count;) {
      const std::size_t rest = pieces[whole].size - put_into;
      if (left < rest) {
        put_into += left;
        break;
      }
      left -= rest;
      ++whole;
      put_into = 0;
    }
  }
  return whole;
}

std::ptrdiff_t ReadFull(int fd, uint8_t* buffer, std::size_t size, int& error) {
  return FillBuffer(buffer, size, error, [fd](uint8_t* at, std::size_t wanted, std::size_t) {
    return ::read(fd, at, wanted);
  });
}

std::ptrdiff_t ReadFullAt(int fd, uint64_t offset, uint8_t* buffer, std::size_t size, int& error) {
  return FillBuffer(buffer, size, error, [fd, offset](uint8_t* at, std::size_t wanted, std::size_t filled) {
    return ::pread(fd, at, wanted, static_cast<off_t>(offset + filled));
  });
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

bool AtomicOutputFile::Create(const std::string& path, FileError& failure, const OutputRules& rules) {
  Discard();
  if (!CheckReplaceable(path, replaces_, failure)) return false;
  if (replaces_ && !rules.replace) {
    failure = {"create", EEXIST};
    return false;
  }
  rules_ = rules;
  path_ = path;
  write_error_ = 0;
  space_ = SpaceAhead();
  // A new name: an unnamed file in the output's directory, linked onto the name when complete. Nothing of it
  // is left however the process ends, and the directory changes once, not twice. Where the file system has
  // no unnamed files, a named temporary file as for a replacement.
  if (!replaces_ && CanLinkUnnamedFiles()) {
    const std::string directory = DirectoryOf(path);
    fd_ = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
  }
  return CreateNamed(failure);
}

bool AtomicOutputFile::CreateNamed(FileError& failure) {
  std::string temporary;
  if (!TemporaryTemplate(path_, temporary, failure)) return false;
  TemporaryChange change;
  slot_ = ClaimTemporarySlot(failure);
  if (slot_ < 0) return false;
  TemporarySlot& slot = g_temporary_slots[slot_];
  std::memcpy(slot.path, temporary.c_str(), temporary.size() + 1);
  // mkostemp creates the file 0600: nobody else may read the output before Commit gives it its mode.
  fd_ = mkostemp(slot.path, O_CLOEXEC);
  if (fd_ < 0) {
    failure = {"create", errno};
    ReleaseSlot();
    return false;
  }
  slot.state.store(SLOT_ACTIVE);
  unnamed_ = false;
  return true;
}

// Gives the unnamed file a temporary name beside the output, for a rename onto a name taken meanwhile.
bool AtomicOutputFile::NameUnnamed(FileError& failure) {
  std::string temporary;
  if (!TemporaryTemplate(path_, temporary, failure)) return false;
  const std::string from = DescriptorPath(fd_);
  TemporaryChange change;
  slot_ = ClaimTemporarySlot(failure);
  if (slot_ < 0) return false;
  TemporarySlot& slot = g_temporary_slots[slot_];
  // mkostemp finds a free name; the file is linked there in place of the empty one it made.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(slot.path, temporary.c_str(), temporary.size() + 1);
    const int reserved = mkostemp(slot.path, O_CLOEXEC);
    if (reserved < 0) break;
    ::close(reserved);
    unlink(slot.path);
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, slot.path, AT_SYMLINK_FOLLOW) == 0) {
      slot.state.store(SLOT_ACTIVE);
      unnamed_ = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  failure = {"create", errno};
  ReleaseSlot();
  return false;
}

std::size_t AtomicOutputFile::WritePieces(const OutputPiece* pieces, std::size_t count) {
  if (write_error_ != 0) return 0;
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) size += pieces[i].size;
  space_.Before(fd_, size);
  const std::size_t stored = WritePiecesFull(fd_, pieces, count, write_error_);
  space_.Written(size);
  return stored;
}

bool AtomicOutputFile::WriteBlock(const uint8_t* data, std::size_t size) {
  const OutputPiece piece{data, size};
  return WritePieces(&piece, 1) == 1;
}

bool AtomicOutputFile::Finish(const FileMetadata* source, FileError& failure) {
  if (fd_ < 0) {
    failure = {"close", EBADF};  // nothing created, or committed already
    return false;
  }
  if (write_error_ == 0) write_error_ = space_.GiveBackRest(fd_);
  if (write_error_ != 0) {
    failure = WriteFailure();
    Discard();
    return false;
  }
  GiveFinalMetadata(fd_, source);
  if (unnamed_) {
    // The complete file takes its name in one step; a name that appeared since Create is replaced, as any
    // older file is, through a named temporary file, unless the rules keep it.
    if (rules_.durable && fsync(fd_) != 0) {
      failure = {"write", errno};
      Discard();
      return false;
    }
    if (linkat(AT_FDCWD, DescriptorPath(fd_).c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      const int fd = fd_;
      fd_ = -1;
      int error = ::close(fd) == 0 ? 0 : errno;
      if (error == 0 && rules_.durable) error = SyncDirectoryOf(path_);
      if (error == 0) return true;
      failure = {"close", error};
      unlink(path_.c_str());
      return false;
    }
    if (errno != EEXIST || !rules_.replace) {
      failure = {errno == EEXIST ? "create" : "rename", errno};
      Discard();
      return false;
    }
    replaces_ = true;
    if (!NameUnnamed(failure)) {
      Discard();
      return false;
    }
  }
  return FinishNamed(failure);
}

bool AtomicOutputFile::FinishNamed(FileError& failure) {
  // Only a replacing rename is flushed, unless the rules ask for every commit: a crash after it could otherwise
  // leave neither the older file nor the new one complete. A new name risks nothing older.
  const bool replaces = replaces_ || rules_.durable;
  if (replaces && fsync(fd_) != 0) {
    failure = {"write", errno};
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
  bool renamed;
  {
    TemporaryChange change;
    const char* temporary = g_temporary_slots[slot_].path;
    renamed = RenameTemporary(temporary, failure);
    if (!renamed) unlink(temporary);
    ReleaseSlot();
  }
  if (!renamed || !replaces) return renamed;
  const int synced = SyncDirectoryOf(path_);
  if (synced == 0 || !rules_.durable) return true;
  failure = {"close", synced};
  return false;
}

// The temporary file onto the output's name: replacing a file of that name, or where the rules keep such a
// file, only onto a name that is free.
bool AtomicOutputFile::RenameTemporary(const char* temporary, FileError& failure) const {
  if (rules_.replace) {
    if (std::rename(temporary, path_.c_str()) == 0) return true;
    failure = {"rename", errno};
    return false;
  }
  if (renameat2(AT_FDCWD, temporary, AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without the flag: a second link, which a taken name refuses, then the temporary name goes.
  if (errno == EINVAL || errno == ENOSYS) {
    if (link(temporary, path_.c_str()) == 0) {
      unlink(temporary);
      return true;
    }
  }
  failure = {errno == EEXIST ? "create" : "rename", errno};
  return false;
}

void AtomicOutputFile::Discard() {
  if (fd_ < 0 && slot_ < 0) return;
  TemporaryChange change;
  if (fd_ >= 0) {
    ::close(fd_);  // an unnamed file goes with its last descriptor
    fd_ = -1;
  }
  unnamed_ = false;
  if (slot_ >= 0) {
    unlink(g_temporary_slots[slot_].path);
    ReleaseSlot();
  }
}

void AtomicOutputFile::ReleaseSlot() {
  g_temporary_slots[slot_].state.store(SLOT_FREE);
  slot_ = -1;
}

bool OpenConversionInput(const std::string& input_path, const std::string& output_path, InputFile& input,
                         FileError& failure, InputFile::Passes passes) {
  return CheckOutputName(output_path, failure) && input.Open(input_path, failure, passes);
}

bool CheckOutputName(const std::string& path, FileError& failure) {
  const std::string directory = DirectoryOf(path);
  const std::size_t name_length = path.size() - directory.size();
  // Every file system takes names this short; only longer ones cost a question to the directory.
  long longest = _POSIX_NAME_MAX;
  if (name_length > _POSIX_NAME_MAX) longest = pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  if (name_length > static_cast<std::size_t>(longest) || path.size() >= PATH_MAX) {
    failure = {"create", ENAMETOOLONG};
    return false;
  }
  return true;
}

bool IsTemporaryOutputName(std::string_view name) {
  if (name.size() != TEMPORARY_PREFIX_LENGTH + TEMPORARY_UNIQUE_LENGTH ||
      name.compare(0, TEMPORARY_PREFIX_LENGTH, TEMPORARY_PREFIX) != 0)
    return false;
  for (char c : name.substr(TEMPORARY_PREFIX_LENGTH))
    if (!(('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9'))) return false;
  return true;
}

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporariesAndDie;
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

namespace {
// The standard descriptors that were closed at start-up, one bit each.
int g_closed_at_start = 0;
}  // namespace

bool WasClosedAtStart(int standard_descriptor) { return (g_closed_at_start >> standard_descriptor & 1) != 0; }

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    g_closed_at_start |= 1 << fd;
    // The lowest free number is this one, since the lower ones are open by now.
    int opened = ::open("/dev/null", O_RDWR);
    // Without /dev/null an output could take this number; better not to run at all.
    if (opened < 0) _exit(1);
    if (opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace novrek
