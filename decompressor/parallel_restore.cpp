// Between two body bytes the whole state of the push chain is the expander's state and the restorer's held
// byte, so every position is a quiet point and two decoders at one position with equal states write the
// same bytes from there on.
//
// A stream of unknown size starts on the caller's thread, as a one-thread run, and goes over to the engine
// only once it has proved large enough: at the end of a block, where the chain is in its fresh state. The
// engine's first task starts fresh at that byte, so from there on it is the one-thread run (the stitch
// argument of stitch_driver.h, with the caller's run as the task before it). Nothing is read ahead to decide,
// so a small stream costs no more memory than a one-thread run.
//
// The start reads the stream in large reads, as every one-thread path does, through a read-ahead buffer
// (`ReadAhead`) that its blocks are taken from; at the hand-over the engine's reads take what that buffer
// still holds first, so no byte read ahead is lost and the hand-over may stay at any block end.
#include "parallel_restore.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "block_decoder.h"
#include "block_io.h"
#include "code_expander.h"
#include "spacing_restorer.h"
#include "stitch_driver.h"

namespace novrek {
namespace {

struct DecoderState {
  uint8_t expander;
  uint8_t held;
  bool operator==(const DecoderState& other) const { return expander == other.expander && held == other.held; }
};

uint64_t FirstPosition(const engine::ChunkStream& input) { return input.Delivered(); }
uint64_t FirstPosition(const ByteSource&) { return 0; }

// On a task's stream and ring, or, for the caller's one-thread start of a stream, on any source and sink with
// the progress displays of its block reads.
template <ConversionType TYPE, class Source = engine::ChunkStream, class Sink = engine::RingSink>
class RestoreConverter {
 public:
  using State = DecoderState;

  // `write_size`: BLOCK_SIZE on a task's ring, LARGE_BUFFER_SIZE for the one-thread start.
  RestoreConverter(Source& input, Sink& output, ProgressDisplay* display = nullptr, int64_t progress_base = 0,
                   std::size_t write_size = BLOCK_SIZE)
      : sink_(output), first_(FirstPosition(input)), writer_(write_size), restorer_(writer_), expander_(restorer_) {
    reader_.Reset(&input, display, progress_base);
    writer_.Reset(&output);
  }

  uint64_t Position() const { return first_ + static_cast<uint64_t>(reader_.BytesReadSoFar()) - reader_.Left(); }
  uint64_t OutputCount() const { return sink_.Written() + writer_.Held(); }
  bool Quiet() const { return true; }
  State CurrentState() const { return {expander_.CurrentState(), restorer_.Held()}; }

  bool Step() {
    uint8_t byte;
    if (!reader_.ReadByte(byte)) return false;
    expander_.Feed(byte);
    return true;
  }

  // Runs of the block's bytes straight into the writer's buffer, as the one-thread loop decodes them.
  bool Advance(uint64_t limit) {
    for (uint64_t position = Position(); position < limit; position = Position()) {
      const std::size_t left = static_cast<std::size_t>(std::min<uint64_t>(reader_.Left(), limit - position));
      const std::size_t run = DecodeRunInto<TYPE>(reader_.Next(), left, writer_, expander_, restorer_);
      if (run == 0) {
        if (!Step()) return false;
        continue;
      }
      reader_.Skip(run);
    }
    return true;
  }

  void Flush() { writer_.Flush(); }
  void FlushAtEnd() {
    restorer_.Finish();
    writer_.Flush();
  }

  // For the one-thread start: every byte of the blocks read so far taken, and the failures.
  bool AtBlockEnd() const { return reader_.Left() == 0; }
  bool ReadFailed() const { return reader_.Failed(); }
  bool WriteFailed() const { return writer_.Failed(); }

 private:
  Sink& sink_;
  const uint64_t first_;
  BlockReader reader_;
  BlockWriter writer_;
  SpacingRestorer<TYPE, BlockWriter> restorer_;
  CodeExpander<SpacingRestorer<TYPE, BlockWriter>> expander_;
};

// The workers a restore takes by default: its tasks decode four to five times as fast as its writer writes,
// so eight keep the writer busy, and more only contend with it for the lock and the memory
// (docs/performance.md has the runs).
constexpr int RESTORE_CREW = 8;

template <ConversionType TYPE>
BodyResult RestoreWithEngine(const PositionalSource& input, uint64_t start, ByteSink& output, ProgressDisplay* display,
                             int64_t progress_base) {
  engine::StitchedJob<RestoreConverter<TYPE>> job(RESTORE_CREW);
  return engine::ConvertChunked(job, input, start, output, nullptr, 0, display, progress_base);
}

template <ConversionType TYPE>
BodyResult RestoreStreamWithEngine(ByteSource& input, ByteSink& output, ProgressDisplay* display,
                                   int64_t progress_base) {
  engine::StitchedJob<RestoreConverter<TYPE>> job(RESTORE_CREW);
  return engine::ConvertChunked(job, input, output, nullptr, 0, display, progress_base);
}

// A stream read LARGE_BUFFER_SIZE bytes at a time, in reads of any size: each read is filled from the bytes
// read ahead, then from the stream, fewer than asked only at the stream's end. So the one-thread start takes its
// blocks from large reads, and the engine, reading on after the hand-over (HandOver), first gets what was read
// ahead and then reads the stream itself, in its own reads.
class ReadAhead : public ByteSource {
 public:
  explicit ReadAhead(ByteSource& stream) : stream_(stream), buffer_(new uint8_t[LARGE_BUFFER_SIZE]) {}

  std::ptrdiff_t ReadBlock(uint8_t* buffer, std::size_t size) override {
    std::size_t filled = 0;
    while (filled < size) {
      if (next_ == end_) {
        if (ended_ && !handed_over_) break;  // the engine reads to the stream's first empty read itself
        const std::size_t left = size - filled;
        if (handed_over_ || left >= LARGE_BUFFER_SIZE) return Direct(buffer, filled, left);
        const std::ptrdiff_t got = stream_.ReadBlock(buffer_.get(), LARGE_BUFFER_SIZE);
        if (got < 0) return -1;
        next_ = 0;
        end_ = static_cast<std::size_t>(got);
        ended_ = end_ < LARGE_BUFFER_SIZE;
      }
      const std::size_t n = std::min(size - filled, end_ - next_);
      std::memcpy(buffer + filled, buffer_.get() + next_, n);
      next_ += n;
      filled += n;
    }
    return static_cast<std::ptrdiff_t>(filled);
  }
  FileError ReadFailure() const override { return stream_.ReadFailure(); }
  // The engine reads on: once the bytes read ahead are taken, its reads go straight to the stream.
  void HandOver() { handed_over_ = true; }

 private:
  std::ptrdiff_t Direct(uint8_t* buffer, std::size_t filled, std::size_t left) {
    const std::ptrdiff_t got = stream_.ReadBlock(buffer + filled, left);
    if (got < 0) return -1;
    ended_ = static_cast<std::size_t>(got) < left;
    return static_cast<std::ptrdiff_t>(filled) + got;
  }

  ByteSource& stream_;
  const std::unique_ptr<uint8_t[]> buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;  // a read of the stream came back short: its end
  bool handed_over_ = false;
};

// The one-thread start, block by block, until the stream ends (then it is the whole run, with the failures
// named as ConvertBody names them) or a block ends from PARALLEL_MIN_SIZE on in the fresh state. A failed
// write ends the reading at the block's end. Its reads and writes are large, as on every one-thread path.
template <ConversionType TYPE>
ConversionFailure RestoreUnsizedWith(ByteSource& stream, ByteSink& output, ProgressDisplay* display) {
  using OneThread = RestoreConverter<TYPE, ByteSource, ByteSink>;
  ReadAhead input(stream);
  const auto start = std::make_unique<OneThread>(input, output, display, 0, LARGE_BUFFER_SIZE);
  OneThread& run = *start;
  const DecoderState fresh = run.CurrentState();
  bool over_to_threads = false;
  bool engine_refused = false;  // the engine could not start: the whole stream stays here
  for (uint64_t limit = BLOCK_SIZE; run.Advance(limit) && !run.WriteFailed(); limit += BLOCK_SIZE) {
    if (limit >= static_cast<uint64_t>(engine::PARALLEL_MIN_SIZE) && run.AtBlockEnd() && run.CurrentState() == fresh &&
        !engine_refused) {
      over_to_threads = engine::EngineAvailable();
      engine_refused = !over_to_threads;
      if (over_to_threads) break;
    }
  }
  if (!over_to_threads) {
    run.FlushAtEnd();
    if (run.ReadFailed()) return input.ReadFailure();
    if (run.WriteFailed()) return output.WriteFailure();
    return std::nullopt;
  }
  run.Flush();
  if (run.WriteFailed()) return output.WriteFailure();
  input.HandOver();
  return FailureOf(RestoreStreamWithEngine<TYPE>(input, output, display, 0), input.ReadFailure(), output, std::nullopt);
}

}  // namespace

BodyResult RestoreStreamOnEngine(ByteSource& input, ByteSink& output, ConversionType type, ProgressDisplay* display,
                                 int64_t progress_base) {
  BodyResult result;
  WithType(type, [&](auto t) { result = RestoreStreamWithEngine<t()>(input, output, display, progress_base); });
  return result;
}

ConversionFailure RestoreUnsizedStream(ByteSource& input, ByteSink& output, ConversionType type,
                                       ProgressDisplay* display) {
  ConversionFailure failure;
  WithType(type, [&](auto t) { failure = RestoreUnsizedWith<t()>(input, output, display); });
  return failure;
}

BodyResult RestoreBodyOnEngine(const PositionalSource& input, uint64_t start, ByteSink& output, ConversionType type,
                               ProgressDisplay* display, int64_t progress_base) {
  BodyResult result;
  WithType(type, [&](auto t) { result = RestoreWithEngine<t()>(input, start, output, display, progress_base); });
  return result;
}

}  // namespace novrek
