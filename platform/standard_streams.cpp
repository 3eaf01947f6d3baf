// Standard input and output for the mask "-", over POSIX descriptors, which tell a pipe from a file, a terminal
// and a stream that was closed at start-up.
#include "standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace novrek {
namespace {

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

const char* StandardOutputRefusal(bool binary_data) {
  // Opened on /dev/null at start-up: the data would be lost without a word, or made of nothing.
  if (WasClosedAtStart(STDOUT_FILENO)) return "cannot write: standard output is closed";
  if (WasClosedAtStart(STDIN_FILENO)) return "cannot read: standard input is closed";
  if (binary_data && ::isatty(STDOUT_FILENO) == 1) return "cannot write: standard output is a terminal";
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
  const int64_t size = KnownFileSize(STDIN_FILENO, static_cast<int64_t>(info.st_size));
  const off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (size < 0 || offset < 0) return -1;
  return offset < size ? size - static_cast<int64_t>(offset) : 0;
}

bool TwicePassedInput::Open(FileError& failure) {
  struct stat info;
  if (fstat(STDIN_FILENO, &info) != 0) {
    failure = {"read", errno};
    return false;
  }
  if (S_ISREG(info.st_mode)) {
    const off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    // A file of unknown size may hold bytes all the same, and only its reads tell how many.
    const int64_t size = KnownFileSize(STDIN_FILENO, static_cast<int64_t>(info.st_size));
    stream_ = offset < 0 || size < 0;
    if (!stream_) {
      start_ = static_cast<int64_t>(offset);
      size_ = size > offset ? size - static_cast<int64_t>(offset) : 0;
    }
    return true;
  }
  stream_ = true;
  WidenInputPipe();
  return copy_.Create(failure);
}

std::ptrdiff_t TwicePassedInput::ReadBlock(uint8_t* buffer, std::size_t size) {
  if (stream_) return copy_.ReadBlock(STDIN_FILENO, buffer, size, failure_);
  int error = 0;
  const std::ptrdiff_t got = ReadFull(STDIN_FILENO, buffer, size, error);
  if (got < 0) failure_ = {"read", error};
  return got;
}

bool TwicePassedInput::Rewind(FileError& failure) {
  if (stream_) return copy_.Rewind(STDIN_FILENO, failure);
  if (::lseek(STDIN_FILENO, static_cast<off_t>(start_), SEEK_SET) >= 0) return true;
  failure = {"read", errno};
  return false;
}

std::ptrdiff_t TwicePassedInput::ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const {
  if (stream_) return copy_.ReadAt(offset, buffer, size, error);
  return ReadFullAt(STDIN_FILENO, static_cast<uint64_t>(start_) + offset, buffer, size, error);
}

FileError TwicePassedInput::ReadAtFailure(int error) const {
  return stream_ ? copy_.ReadAtFailure(error) : FileError{"read", error};
}

bool TwicePassedInput::Size(int64_t& size, FileError&) const {
  size = stream_ ? copy_.Size() : size_;
  return true;
}

bool StandardOutput::WriteBlock(const uint8_t* data, std::size_t size) {
  const OutputPiece piece{data, size};
  return WritePieces(&piece, 1) == 1;
}

std::size_t StandardOutput::WritePieces(const OutputPiece* pieces, std::size_t count) {
  if (write_error_ != 0) return 0;
  const std::size_t whole = WritePiecesFull(STDOUT_FILENO, pieces, count, write_error_);
  if (write_error_ == EPIPE) EndForClosedReader();
  return whole;
}

bool StandardOutput::SurelyTakes(std::size_t size) {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
  return S_ISREG(info.st_mode) && room_.SurelyTakes(STDOUT_FILENO, size);
}

}  // namespace novrek
