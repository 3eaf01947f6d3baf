// The test doubles for block sources and sinks: a source over given bytes and a sink that keeps what it is
// given, each failing from a chosen call on, both logging every block call in one shared log.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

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
    if (fail_from_ != 0 && calls >= fail_from_) {
      Log("r!");
      return -1;
    }
    const std::size_t take = std::min(size, data_.size() - offset_);
    std::copy(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
              data_.begin() + static_cast<std::ptrdiff_t>(offset_ + take), buffer);
    offset_ += take;
    reads.push_back(static_cast<std::ptrdiff_t>(take));
    Log("r" + std::to_string(take));
    return static_cast<std::ptrdiff_t>(take);
  }
  FileError ReadFailure() const override { return {"read", EIO}; }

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

}  // namespace novrek::testing
