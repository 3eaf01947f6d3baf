// The standard library offers no exclusive temporary file beside a target and no descriptor-level error
// reasons, both of which atomic outputs need.
#include "atomic_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "descriptor_io.h"
#include "temporary_slots.h"

namespace novrek {
namespace {

constexpr char TEMPORARY_PREFIX[] = ".novrek-";
constexpr std::size_t TEMPORARY_PREFIX_LENGTH = sizeof TEMPORARY_PREFIX - 1;
constexpr std::size_t TEMPORARY_UNIQUE_LENGTH = 6;  // the "XXXXXX" that mkostemp replaces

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

// Makes a new name in the directory of `path` durable: 0, or the reason its entries could not be flushed. For a
// replacing rename a failure costs no data (if the rename is lost, the older file is still there whole), so
// only a commit that must be durable reports it.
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

// The path through which the file open on `fd` can be linked to a name.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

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

// Claims a slot for a named temporary file beside the output and has `name(temporary, path)` make the file at
// `path`, the slot's, from the mkostemp template `temporary`: true once the file is there, else false with the
// reason in errno. The slot is registered for the signal cleanup once the file exists, and freed if it is not.
template <typename Name>
bool AtomicOutputFile::NameTemporary(FileError& failure, Name name) {
  std::string temporary;
  if (!TemporaryTemplate(path_, temporary, failure)) return false;
  TemporaryChange change;
  slot_ = ClaimTemporarySlot(failure);
  if (slot_ < 0) return false;
  TemporarySlot& slot = g_temporary_slots[slot_];
  if (!name(temporary, slot.path)) {
    failure = {"create", errno};
    ReleaseSlot();
    return false;
  }
  slot.state.store(SLOT_ACTIVE);
  unnamed_ = false;
  return true;
}

bool AtomicOutputFile::CreateNamed(FileError& failure) {
  return NameTemporary(failure, [this](const std::string& temporary, char* path) {
    std::memcpy(path, temporary.c_str(), temporary.size() + 1);
    // mkostemp creates the file 0600: nobody else may read the output before Commit gives it its mode.
    fd_ = mkostemp(path, O_CLOEXEC);
    return fd_ >= 0;
  });
}

// Gives the unnamed file a temporary name beside the output, for a rename onto a name taken meanwhile.
bool AtomicOutputFile::NameUnnamed(FileError& failure) {
  const std::string from = DescriptorPath(fd_);
  return NameTemporary(failure, [&from](const std::string& temporary, char* path) {
    // mkostemp finds a free name; the file is linked there in place of the empty one it made.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::memcpy(path, temporary.c_str(), temporary.size() + 1);
      const int reserved = mkostemp(path, O_CLOEXEC);
      if (reserved < 0) return false;
      ::close(reserved);
      unlink(path);
      if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return true;
      if (errno != EEXIST) return false;
    }
    return false;
  });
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
  // A commit that must be durable flushes the data once, before the file takes any name.
  if (rules_.durable && fsync(fd_) != 0) {
    failure = {"write", errno};
    Discard();
    return false;
  }
  if (unnamed_) {
    // The complete file takes its name in one step; a name that appeared since Create is replaced, as any
    // older file is, through a named temporary file, unless the rules keep it.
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
  // A replacing rename is flushed (Finish flushed a durable commit already): a crash after it could otherwise
  // leave neither the older file nor the new one complete. A new name risks nothing older.
  if (replaces_ && !rules_.durable && fsync(fd_) != 0) {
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
  if (!renamed || !(replaces_ || rules_.durable)) return renamed;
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

}  // namespace novrek
