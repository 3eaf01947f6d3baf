// Standard input and output as the data of the mask "-": the input as a block source that can be read from its
// start a second time, the output as a block sink, and the checks that come before either is touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"

namespace novrek {

// Why standard output is refused before anything is read, or null when it is not: a standard stream that was
// closed when the program started (its data would go nowhere, or come from nowhere), a terminal when the data
// is binary (`binary_data`: the compressors' output is never what a user wants on a terminal, while the
// decompressor's is the text itself), and an output appended to its own input (`< a.txt >> a.txt`), which would
// change the input and, read again, never end.
const char* StandardOutputRefusal(bool binary_data);

// Standard input read once, straight through.
class StandardInput : public ByteSource {
 public:
  StandardInput();
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override;
  // Before the first read: what lies after the offset a regular file stands at, or -1 for a stream (a regular
  // file of unknown size too).
  int64_t KnownSize() const;
  FileError ReadFailure() const override { return {"read", read_error_}; }

 private:
  int read_error_ = 0;
};

// Standard input read twice from its start. A regular file (`< a.txt`) is read where it is, from the offset
// it stood at when the program started, as `cat` would read it. Anything else (a pipe, a socket, a terminal),
// and a regular file of unknown size (KnownFileSize: a pseudo-file of /proc or /sys), is a stream: the first
// pass copies it (StreamCopy) and the second reads the copy.
class TwicePassedInput : public TwoPassInput {
 public:
  // Learns what standard input is and, for a stream other than a regular file, creates the copy.
  bool Open(FileError& failure);
  // The first pass, then after Rewind the second, each from the input's start.
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override;
  // Ends the first pass: copies what it left unread, then starts the second.
  bool Rewind(FileError& failure) override;
  bool Size(int64_t& size, FileError& failure) const override;
  // The reason of the last failed ReadBlock: a read of standard input or of the copy, or a write to the copy.
  FileError ReadFailure() const override { return failure_; }
  // The input from its start on, at `offset`: standard input where it is, or the copy once Rewind has
  // completed it.
  std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const override;
  FileError ReadAtFailure(int error) const override;

 private:
  bool stream_ = false;  // read through `copy_`
  int64_t start_ = 0;    // offset of a regular file's start
  int64_t size_ = 0;     // what a regular file holds from there, at Open
  StreamCopy copy_;
  FileError failure_;
};

// Standard output. A reader that went away ends the program at once, as it ends `cat`: by SIGPIPE, or, where
// SIGPIPE is ignored, with exit status 1 and no message. Every other write error is kept for the caller.
class StandardOutput : public ByteSink {
 public:
  bool WriteBlock(const uint8_t* data, std::size_t size) override;
  std::size_t WritePieces(const OutputPiece* pieces, std::size_t count) override;
  FileError WriteFailure() const override { return {"write", write_error_}; }
  // A regular file as any output file; a pipe or socket yes, its writes failing only when its reader goes,
  // which no block could foresee; a device no.
  bool SurelyTakes(std::size_t size) override;

 private:
  int write_error_ = 0;
  OutputRoom room_;
};

}  // namespace novrek
