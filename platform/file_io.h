// Untyped files: block sources and sinks, a read-only input file and an output that appears only when complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace novrek {

// A failed file operation: what was attempted and the system's reason.
struct FileError {
  const char* operation = nullptr;  // "open", "read", "create", "write", "close", "rename"
  int error = 0;                    // errno, or NOT_REGULAR_FILE
  static constexpr int NOT_REGULAR_FILE = -1;
};

// Where blocks come from. ReadBlock fills as much of the buffer as the source holds and returns the number of
// bytes read: fewer than asked only at the end, 0 once the end is reached, -1 on an error, whose reason
// ReadFailure gives.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) = 0;
  virtual FileError ReadFailure() const = 0;
};

// Where blocks go. WriteBlock stores every byte or returns false, with the reason in WriteFailure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool WriteBlock(const uint8_t* data, std::size_t size) = 0;
  virtual FileError WriteFailure() const = 0;
};

// "cannot read: Permission denied"
std::string DescribeFailure(const FileError& failure);

// A regular file opened for reading only; it is never changed.
class InputFile : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Refuses directories, devices and pipes: only regular files are inputs.
  bool Open(const std::string& path, FileError& failure);
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override;
  bool Rewind(FileError& failure);
  bool Size(int64_t& size, FileError& failure) const;
  bool Close(FileError& failure);
  // The reason of the last failed ReadBlock.
  FileError ReadFailure() const override { return {"read", read_error_}; }

 private:
  int fd_ = -1;
  int read_error_ = 0;
};

// An output written under a temporary name in its target directory and renamed onto its name by Commit.
// Until then a file of that name is untouched; Discard, the destructor and an interrupting signal remove the
// temporary file, so no partial output is ever left behind.
class AtomicOutputFile : public ByteSink {
 public:
  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile() override { Discard(); }

  bool Create(const std::string& path, FileError& failure);
  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  // The reason of the first failed WriteBlock.
  FileError WriteFailure() const override { return {"write", write_error_}; }
  // Closes the temporary file and renames it onto the path given to Create.
  bool Commit(FileError& failure);
  void Discard();

 private:
  int fd_ = -1;
  int write_error_ = 0;
  std::string path_;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of an uncommitted output before the
// process ends with the signal's default action, and ignores SIGXFSZ so that a file-size limit is a write
// failure. Call once at start-up.
void InstallInterruptCleanup();

}  // namespace novrek
