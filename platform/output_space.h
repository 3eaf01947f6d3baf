// What an output file has room for, and the disk space allocated ahead of its writes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace novrek {

// The room that a regular output file surely has: below the process's file-size limit and within its file
// system's free room, less a margin for the file system's own blocks and what others write. Measured when first
// asked and again when the room counted down runs short; once short, it stays so for that file.
class OutputRoom {
 public:
  // Counts `size` as taken when it says yes.
  bool SurelyTakes(int fd, std::size_t size);

 private:
  uint64_t room_ = 0;
  bool short_ = false;
};

// Disk space allocated to an output file ahead of its writes, in large steps, on the file systems where that
// pays (ext4: a write into space already allocated skips the allocation of each of its blocks, a third of a
// large write's cost). The space left past the file's end is given back once it is complete. Where the file
// system cannot allocate ahead, or has no room for a step, the writes go on without it, and a write that finds
// no room fails as any write does.
class SpaceAhead {
 public:
  // Before a write of `size` bytes at the file's end.
  void Before(int fd, std::size_t size);
  void Written(std::size_t size) { end_ += size; }
  // Gives back the space past the file's end: 0, or the reason it could not.
  int GiveBackRest(int fd) const;

 private:
  uint64_t end_ = 0;           // the bytes written, where the next write goes
  uint64_t allocated_to_ = 0;  // space is allocated below here
  bool stopped_ = false;       // an allocation failed: the file goes on without
};

}  // namespace novrek
