// The test doubles for block sources and sinks: a source over given bytes and a sink that keeps what it is
// given, each failing from a chosen call on, both logging every block call in one shared log; a file read at
// any offset that fails or is cut where asked; a pipe's short reads, and whole blocks gathered from them.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "block_io.h"
#include "file_io.h"

namespace novrek::testing {

// Block calls in the order they happen: "r<bytes>" for a read, "w<bytes>" for a write, "r!" and "w!" for a
// call that failed.
struct EventLog {
  std::vector<std::string> events;
};

class ScriptedSource : public ByteSource {
 public:
  // Fails every read from the `fail_from`-th on (counted from 1; 0 never).
  explicit ScriptedSource(std::string data, EventLog* log = nullptr, int fail_from = 0)
      : data_(std::move(data)), log_(log), fail_from_(fail_from) {}
  ScriptedSource(const std::vector<uint8_t>& data, EventLog* log = nullptr, int fail_from = 0)
      : ScriptedSource(std::string(data.begin(), data.end()), log, fail_from) {}

  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    ++calls;
    requested.push_back(size);
    const std::size_t take = std::min(size, data_.size() - offset_);
    if ((fail_from_ != 0 && calls >= fail_from_) || offset_ + take > fail_at) {
      Log("r!");
      return -1;
    }
    std::copy(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
              data_.begin() + static_cast<std::ptrdiff_t>(offset_ + take), buffer);
    offset_ += take;
    reads.push_back(static_cast<std::ptrdiff_t>(take));
    Log("r" + std::to_string(take));
    return static_cast<std::ptrdiff_t>(take);
  }
  FileError ReadFailure() const override { return {"read", EIO}; }
  // A failed read takes nothing, unless the source is to stand for a pipe.
  bool KeepsPlaceOnFailure() const override { return keeps_place; }

  // A read that would take the byte at `fail_at` fails, as at a bad place on a disk.
  std::size_t fail_at = SIZE_MAX;
  bool keeps_place = true;
  int calls = 0;
  std::vector<std::ptrdiff_t> reads;   // the byte count of every successful read
  std::vector<std::size_t> requested;  // the size every read asked for

 private:
  void Log(std::string event) {
    if (log_ != nullptr) log_->events.push_back(std::move(event));
  }

  std::string data_;
  std::size_t offset_ = 0;
  EventLog* log_;
  int fail_from_;
};

class ScriptedSink : public ByteSink {
 public:
  // Refuses every write from the `fail_from`-th on (counted from 1; 0 never).
  explicit ScriptedSink(EventLog* log = nullptr, int fail_from = 0) : log_(log), fail_from_(fail_from) {}

  bool WriteBlock(const uint8_t* data, std::size_t size) override {
    ++calls;
    writes.push_back(size);
    if (fail_from_ != 0 && calls >= fail_from_) {
      Log("w!");
      return false;
    }
    bytes.append(reinterpret_cast<const char*>(data), size);
    Log("w" + std::to_string(size));
    return true;
  }
  FileError WriteFailure() const override { return {"write", ENOSPC}; }
  // A sink that never fails surely takes anything.
  bool SurelyTakes(std::size_t) override { return fail_from_ == 0; }

  std::vector<std::size_t> NonEmptyWrites() const {
    std::vector<std::size_t> sizes;
    for (std::size_t s : writes)
      if (s != 0) sizes.push_back(s);
    return sizes;
  }
  std::vector<uint8_t> Bytes() const { return {bytes.begin(), bytes.end()}; }

  int calls = 0;
  std::vector<std::size_t> writes;  // the size of every write, refused ones included
  std::string bytes;                // what the accepted writes stored

 private:
  void Log(std::string event) {
    if (log_ != nullptr) log_->events.push_back(std::move(event));
  }

  EventLog* log_;
  int fail_from_;
};

// A file with room for `room` bytes: a write that goes past it stores what fits and fails, as a write at a full
// disk or at the file-size limit does, and every later write fails. It says it surely takes a size only where
// that fits; unless `foresees` is false, as for a disk that fails without warning: then it says yes to all.
class RoomLimitedSink : public ByteSink {
 public:
  explicit RoomLimitedSink(std::size_t room, bool foresees = true) : room_(room), foresees_(foresees) {}

  bool WriteBlock(const uint8_t* data, std::size_t size) override {
    writes.push_back(size);
    if (failed_) return false;
    const std::size_t take = std::min(size, room_ - bytes.size());
    bytes.append(reinterpret_cast<const char*>(data), take);
    failed_ = take < size;
    return !failed_;
  }
  FileError WriteFailure() const override { return {"write", ENOSPC}; }
  bool SurelyTakes(std::size_t size) override { return !foresees_ || bytes.size() + size <= room_; }

  std::vector<std::size_t> writes;  // the size of every write, refused ones included
  std::string bytes;                // what the writes stored

 private:
  std::size_t room_;
  bool foresees_;
  bool failed_ = false;
};

// For the threaded statistics count: an input file that fails, or changes, at an offset a test picks.
// A file held in memory whose reads at or past `fail_at` fail, and whose reads that span `short_at` end there,
// while reads beyond it still find bytes: a file that was cut and grew again while it was counted.
class ScriptedFile : public PositionalSource {
 public:
  explicit ScriptedFile(std::string text) : text_(std::move(text)) {}
  uint64_t fail_at = UINT64_MAX;
  uint64_t short_at = UINT64_MAX;
  std::ptrdiff_t ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, int& error) const override {
    if (offset + size > fail_at) {
      error = EIO;
      return -1;
    }
    std::size_t n = offset < text_.size() ? std::min(size, text_.size() - static_cast<std::size_t>(offset)) : 0;
    if (offset <= short_at && short_at < offset + n) n = static_cast<std::size_t>(short_at - offset);
    std::memcpy(buffer, text_.data() + std::min<std::size_t>(offset, text_.size()), n);
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string text_;
};

// For feeding a conversion as a pipe does: short reads of varying sizes, failing from a chosen read on.
// A pipe's reads: each hands out fewer bytes than asked, in sizes that vary (a few bytes to about a block), and
// the read numbered `fail_from` (from 1; 0 never) and every later one fails.
class PipeLikeSource : public ByteSource {
 public:
  explicit PipeLikeSource(std::string data, int fail_from = 0) : data_(std::move(data)), fail_from_(fail_from) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    if (fail_from_ != 0 && ++calls_ >= fail_from_) return -1;
    const std::size_t piece = 1 + (random_() % 3 == 0 ? random_() % 16 : random_() % 30000);
    const std::size_t take = std::min({size, piece, data_.size() - offset_});
    std::memcpy(buffer, data_.data() + offset_, take);
    offset_ += take;
    return static_cast<std::ptrdiff_t>(take);
  }
  FileError ReadFailure() const override { return {"read", EIO}; }

 private:
  std::string data_;
  std::size_t offset_ = 0;
  int fail_from_;
  int calls_ = 0;
  std::mt19937 random_{5};
};

// For reading a pipe-like source in whole reads and telling the engine's reads from the one-thread run's.
// Whole reads from a source of short reads, as standard input fills its reads from a pipe. Notes whether a
// read asked for anything but a large read (LARGE_BUFFER_SIZE): the engine's reads do, the one-thread run's never.
class FullReads : public ByteSource {
 public:
  explicit FullReads(ByteSource& input) : input_(input) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    if (size != LARGE_BUFFER_SIZE) engine_read = true;
    std::size_t filled = 0;
    while (filled < size) {
      const std::ptrdiff_t got = input_.ReadBlock(buffer + filled, size - filled);
      if (got < 0) return -1;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return static_cast<std::ptrdiff_t>(filled);
  }
  FileError ReadFailure() const override { return input_.ReadFailure(); }
  bool engine_read = false;

 private:
  ByteSource& input_;
};

}  // namespace novrek::testing
