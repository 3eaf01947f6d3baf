// Untyped files: block sources and sinks, a read-only input file and an output that appears only when complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace novrek {

// A failed file operation: what was attempted and the system's reason.
struct FileError {
  const char* operation = nullptr;  // "open", "read", "create", "write", "close", "rename"
  int error = 0;                    // errno, NOT_REGULAR_FILE or CHANGED_WHILE_READ
  const char* directory = nullptr;  // where it was attempted, when the message must say so (a stream's copy)
  static constexpr int NOT_REGULAR_FILE = -1;
  static constexpr int CHANGED_WHILE_READ = -2;  // the input's size moved between two reads of it
};

// Where blocks come from. ReadBlock fills as much of the buffer as the source holds and returns the number of
// bytes read: fewer than asked only at the end, 0 once the end is reached, -1 on an error, whose reason
// ReadFailure gives.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) = 0;
  virtual FileError ReadFailure() const = 0;
  // Whether a ReadBlock that failed left the source where that read began, so that the same bytes can be asked
  // for again in smaller reads: a file read at its own offset does; a pipe, whose failed read may have taken
  // bytes, does not.
  virtual bool KeepsPlaceOnFailure() const { return false; }
};

// A stretch of bytes, one of several written at once.
struct OutputPiece {
  const uint8_t* data;
  std::size_t size;
};

// Where blocks go. WriteBlock stores every byte or returns false, with the reason in WriteFailure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool WriteBlock(const uint8_t* data, std::size_t size) = 0;
  virtual FileError WriteFailure() const = 0;
  // Stores the pieces in order, in as few calls as the sink can make: returns how many of them it stored
  // whole, `count` or those before the piece whose write failed (WriteFailure says why).
  virtual std::size_t WritePieces(const OutputPiece* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!WriteBlock(pieces[i].data, pieces[i].size)) return i;
    return count;
  }
  // Whether the next `size` bytes surely fit, as far as the sink can tell without writing them. A writer takes
  // a large write only where they do; elsewhere it writes block by block, so that a failure for room shows at
  // the block where it happens. A sink that cannot tell says no.
  virtual bool SurelyTakes(std::size_t size) {
    (void)size;
    return false;
  }
};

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
// system cannot allocate ahead, or has no room for a step, the writes go on without it and fail, if they must,
// as before.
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

// "cannot read: Permission denied", or with the directory "cannot create temporary file in /tmp: No space left
// on device"; for CHANGED_WHILE_READ "changed while it was read".
std::string DescribeFailure(const FileError& failure);

// What an output keeps of the file it was made from, as the open input's descriptor gave it.
struct FileMetadata {
  mode_t permissions = 0;  // read, write and execute bits of owner, group and others
  uid_t owner = 0;
  gid_t group = 0;
  timespec access_time{};
  timespec modification_time{};
};

// A source that can be read at any offset, by several threads at once.
class PositionalSource {
 public:
  virtual ~PositionalSource() = default;
  // Up to `size` bytes from `offset`, fewer only at the end; -1 on an error, with its errno in `error`.
  virtual std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const = 0;
  // How a failed ReadAt is named.
  virtual FileError ReadAtFailure(int error) const { return {"read", error}; }
};

// Fills as much of the buffer as the descriptor yields before its end, retrying a read that a signal
// interrupted: the count, fewer than `size` only at the end, or -1 with the read's errno in `error` (and still
// in errno). ReadFull reads from the descriptor's position and moves it; ReadFullAt reads from `offset` and
// leaves the position alone, the body of every ReadAt.
std::ptrdiff_t ReadFull(int fd, uint8_t* buffer, std::size_t size, int& error);
std::ptrdiff_t ReadFullAt(int fd, uint64_t offset, uint8_t* buffer, std::size_t size, int& error);
// Writes every byte, retrying a write that a signal interrupted: 0, or the reason it could not.
int WriteFull(int fd, const uint8_t* data, std::size_t size);
// The same for several pieces, in as few calls as the system takes (writev): the pieces stored whole, and in
// `error` 0 or the reason the next one could not be.
std::size_t WritePiecesFull(int fd, const OutputPiece* pieces, std::size_t count, int& error);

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

// What an output may do to a file of its name, and how sure its commit is.
struct OutputRules {
  // False: a file of the name, there at Create or by the time of Commit, is never replaced; the output fails
  // ("cannot create: File exists") and the file stays as it is.
  bool replace = true;
  // True: every commit reaches the disk before it returns, the data before the name and the directory after
  // it, so that the input may be removed; otherwise only a commit that replaces a file is flushed.
  bool durable = false;
};

// An output written into a temporary file in its target directory that takes its name at Commit: a new name
// is given to an unnamed file (O_TMPFILE) in one link, where the file system allows it, and an existing file
// is replaced by a rename from a temporary name. Until then a file of that name is untouched; Discard, the
// destructor and an interrupting signal remove a named temporary file, and an unnamed one goes with its
// descriptor, so no partial output is ever left behind. Each output owns its temporary file, so several may
// be open at once, from several threads too (up to MAX_OPEN_OUTPUTS with a temporary name; Create fails
// beyond that). The temporary file is readable by its owner alone until Commit gives it its final mode.
class AtomicOutputFile : public ByteSink {
 public:
  static constexpr int MAX_OPEN_OUTPUTS = 64;

  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile() override { Discard(); }

  // Refuses to replace an existing regular file that its owner may not write, or that this process could not
  // open for writing ("cannot create: Permission denied"), although the rename onto it would need only the
  // directory's permission.
  bool Create(const std::string& path, FileError& failure, const OutputRules& rules = {});
  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  std::size_t WritePieces(const OutputPiece* pieces, std::size_t count) override;
  bool SurelyTakes(std::size_t size) override { return room_.SurelyTakes(fd_, size); }
  // The reason of the first failed WriteBlock.
  FileError WriteFailure() const override { return {"write", write_error_}; }
  // Closes the temporary file and gives it the path given to Create. With `source`, the output takes
  // its permissions, its group where the process may give it, its times, and when run by root its owner;
  // without, the mode that the umask leaves of 0666. A rename that replaces an existing file is made durable:
  // the data is flushed to the disk before it and the directory after it.
  bool Commit(const FileMetadata& source, FileError& failure) { return Finish(&source, failure); }
  bool Commit(FileError& failure) { return Finish(nullptr, failure); }
  void Discard();

 private:
  bool CreateNamed(FileError& failure);
  bool NameUnnamed(FileError& failure);
  bool Finish(const FileMetadata* source, FileError& failure);
  bool FinishNamed(FileError& failure);
  bool RenameTemporary(const char* temporary, FileError& failure) const;
  void ReleaseSlot();

  int fd_ = -1;
  int slot_ = -1;  // the registration of a named temporary file for the signal cleanup
  int write_error_ = 0;
  OutputRoom room_;
  SpaceAhead space_;
  bool replaces_ = false;  // a file of the output's name existed at Create
  bool unnamed_ = false;   // the file has no name yet (a new output): nothing to clean up
  OutputRules rules_;
  std::string path_;
};

// Fails for an output name that the file system cannot hold, a last component longer than its directory
// allows (ENAMETOOLONG): callers check it before any work is spent on the file, since only the final rename
// would fail.
bool CheckOutputName(const std::string& path, FileError& failure);

// The first step of every file conversion: an output name that the directory cannot hold fails before any work
// is spent on the input; else the input is opened read-only, to be read `passes` times.
bool OpenConversionInput(const std::string& input_path, const std::string& output_path, InputFile& input,
                         FileError& failure, InputFile::Passes passes = InputFile::Passes::One);

// Whether `name` is that of a temporary output (".novrek-" and six letters or digits): such leftovers of a
// killed run are never inputs.
bool IsTemporaryOutputName(std::string_view name);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of an uncommitted output before the
// process ends with the signal's default action, and ignores SIGXFSZ so that a file-size limit is a write
// failure. Any thread may take the signal: the handler waits for the temporary files that other threads are
// making, renaming or removing, and a thread that would begin another one after it stops there until the
// process ends. Call once at start-up, in a program: the library leaves its host's signal actions as they
// are.
void InstallInterruptCleanup();

// Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null, so that no output file can
// get one of their numbers and receive console text. Call first thing at start-up.
void OpenClosedStandardDescriptors();
// Whether descriptor 0, 1 or 2 was one of those: data meant for it would go nowhere.
bool WasClosedAtStart(int standard_descriptor);

}  // namespace novrek
