#include "output_space.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace novrek {
namespace {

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

}  // namespace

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
  // Smaller files are written as they come: the two more calls cost them more than they save, and those from
  // 4 MiB on are the large ones, converted on every core.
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

}  // namespace novrek
