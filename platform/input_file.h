// Inputs: a read-only file, read once or twice, and the copy of a stream that is read twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptor_io.h"
#include "file_types.h"

namespace novrek {

// An input read twice from its start, once to count it and once to convert it, in order or at any offset: a
// file, or standard input.
class TwoPassInput : public ByteSource, public PositionalSource {
 public:
  // Each holds a descriptor of its own.
  TwoPassInput() = default;
  TwoPassInput(const TwoPassInput&) = delete;
  TwoPassInput& operator=(const TwoPassInput&) = delete;
  // Back to the start, for the next pass.
  virtual bool Rewind(FileError& failure) = 0;
  // The size in bytes that every pass must find: a file's when it was opened, a stream's copy's once Rewind
  // has completed it.
  virtual bool Size(int64_t& size, FileError& failure) const = 0;
};

// The copy of a stream that is read twice: the first pass writes what it reads from the stream into a file
// without a name in $TMPDIR (or /tmp when that is unset or empty), and the later passes read the copy. The copy
// grows with the stream, as large as it, and goes with its descriptor however the process ends.
class StreamCopy {
 public:
  StreamCopy() = default;
  StreamCopy(const StreamCopy&) = delete;
  StreamCopy& operator=(const StreamCopy&) = delete;
  ~StreamCopy();

  // Creates the copy's file now; otherwise the first byte read creates it, so an empty stream needs none.
  bool Create(FileError& failure);
  // A block in order: during the first pass from `stream`, copied; in the later ones from the copy.
  std::ptrdiff_t ReadBlock(int stream, uint8_t* buffer, std::size_t size, FileError& failure) {
    return copied_ ? Read(buffer, size, failure) : ReadAndCopy(stream, buffer, size, failure);
  }
  // Ends the first pass, copying what it left of `stream`, or a later one; the next pass reads the copy from its
  // start.
  bool Rewind(int stream, FileError& failure);
  // The later passes at any offset.
  std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const;
  FileError ReadAtFailure(int error) const;
  int64_t Size() const { return size_; }

 private:
  std::ptrdiff_t ReadAndCopy(int stream, uint8_t* buffer, std::size_t size, FileError& failure);
  std::ptrdiff_t Read(uint8_t* buffer, std::size_t size, FileError& failure);

  int fd_ = -1;
  int64_t size_ = 0;
  bool copied_ = false;  // the first pass has ended
};

// Whether the regular files of a file system of this type (statfs's f_type) hold the bytes their sizes say.
// Not those of the kernel's pseudo file systems, whose files are made as they are read.
bool FileSystemSizesAreBytes(uint32_t type);

// The bytes that the regular file open on `fd` holds, of `size` as fstat gave it, or -1 where that size says
// nothing of them: on a file system whose sizes are not the bytes, and a size of 0, which any such file may show
// although it holds bytes. A file of unknown size is read as a stream, in order to its end.
int64_t KnownFileSize(int fd, int64_t size);

// A regular file opened for reading only; it is never changed.
class InputFile : public TwoPassInput {
 public:
  // How the file will be read. A file of unknown size (KnownFileSize) is read as a stream: once, in order;
  // twice, through a copy made on its first pass.
  enum class Passes { One, Two };

  ~InputFile() override;

  // Refuses directories, devices and pipes: only regular files are inputs.
  bool Open(const std::string& path, FileError& failure, Passes passes = Passes::One);
  // Reads at the file's own offset, which a failed read leaves where it was (a file read as a stream excepted).
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override;
  bool KeepsPlaceOnFailure() const override { return reach_ == Reach::AtOffsets; }
  // A block read at `offset`, leaving the file position alone: several threads may read at once. Returns
  // what ReadBlock would; on an error -1, with its reason in `error`.
  std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const override {
    if (reach_ == Reach::ThroughCopy) return copy_.ReadAt(offset, buffer, size, error);
    return ReadFullAt(fd_, offset, buffer, size, error);
  }
  FileError ReadAtFailure(int error) const override {
    return reach_ == Reach::ThroughCopy ? copy_.ReadAtFailure(error) : FileError{"read", error};
  }
  bool Rewind(FileError& failure) override;
  // The size at Open; for a file of unknown size read twice, its copy's once Rewind has completed it, and -1 for
  // one read once.
  bool Size(int64_t& size, FileError& failure) const override;
  // Mode, owner and times as they were when the file was opened, before any read touched its access time.
  const FileMetadata& Metadata() const { return metadata_; }
  bool Close(FileError& failure);
  // The reason of the last failed ReadBlock.
  FileError ReadFailure() const override { return read_failure_; }

 private:
  // How the bytes are read: at offsets, where the size is known; else as a stream, in order from the file, or
  // through `copy_` for a file read twice.
  enum class Reach { AtOffsets, InOrder, ThroughCopy };

  int fd_ = -1;
  int64_t size_ = 0;     // at Open, -1 where unknown
  uint64_t offset_ = 0;  // where the next ReadBlock reads, at offsets
  Reach reach_ = Reach::AtOffsets;
  StreamCopy copy_;
  FileError read_failure_{"read", 0};
  FileMetadata metadata_;
};

}  // namespace novrek
