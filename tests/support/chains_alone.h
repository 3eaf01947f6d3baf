// Conversions through the pipelines with every block read and write logged in order, and the two compressor
// chains alone, one byte per step, as the references that runs are checked against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "block_io.h"
#include "case_layer.h"
#include "console.h"
#include "dictionary_matcher.h"
#include "fast_pipeline.h"
#include "spacing_layer.h"

namespace novrek::testing {

// Block reads and writes in one log, in the order they happen: "r<bytes>" and "w<bytes>".
class EventLog {
 public:
  std::vector<std::string> events;
};

class LoggingSource : public ByteSource {
 public:
  FileError ReadFailure() const override { return {"read", 5}; }
  LoggingSource(const std::string& data, EventLog& log) : data_(data), log_(log) {}
  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    const std::size_t take = std::min(size, data_.size() - offset_);
    std::copy(data_.begin() + offset_, data_.begin() + offset_ + take, buffer);
    offset_ += take;
    log_.events.push_back("r" + std::to_string(take));
    return static_cast<std::ptrdiff_t>(take);
  }

 private:
  const std::string& data_;
  std::size_t offset_ = 0;
  EventLog& log_;
};

class LoggingSink : public ByteSink {
 public:
  FileError WriteFailure() const override { return {"write", 28}; }
  LoggingSink(std::string& out, EventLog& log) : out_(out), log_(log) {}
  bool WriteBlock(const uint8_t* data, std::size_t size) override {
    out_.append(reinterpret_cast<const char*>(data), size);
    log_.events.push_back("w" + std::to_string(size));
    return true;
  }

 private:
  std::string& out_;
  EventLog& log_;
};

struct Conversion {
  std::string body;
  std::vector<std::string> events;
  std::string console;
};

template <class Pump>
Conversion Convert(const std::string& input, Pump pump) {
  Conversion result;
  EventLog log;
  Console console(&result.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  LoggingSource source(input, log);
  LoggingSink sink(result.body, log);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, &display, static_cast<int64_t>(input.size()));
  writer.Reset(&sink);
  pump(reader, writer);
  writer.Flush();
  result.events = std::move(log.events);
  return result;
}

// The chains alone, one byte per step, as they were before runs.
inline void FastChainAlone(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  auto pump = [&](auto matcher) {
    for (fast::Pulled r = matcher.Next(); !r.end; r = matcher.Next()) writer.PutByte(r.byte);
  };
  WithType(type, [&](auto type_constant) { pump(fast::DictionaryMatcher<fast::SourceFor<type_constant()>>(reader)); });
}

inline void LayersAlone(BlockReader& reader, BlockWriter& writer, ConversionType type) {
  layers::SpacingLayer spacing(reader, type);
  layers::CaseLayer capitals(reader, spacing, type);
  layers::DictionaryMatcher matcher(capitals);
  uint8_t byte;
  while (matcher.Next(byte)) writer.PutByte(byte);
}

}  // namespace novrek::testing
