// The chunked engine against the one-thread conversion, with the worker count, chunk size and head length
// drawn from the input: both compressors' files and console bytes, and the decompressor's restored text and
// console bytes, are those of the one-thread run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chunked_engine.h"
#include "fuzz_codec.h"
#include "memory_stream.h"
#include "parallel_restore.h"
#include "compressor_chain.h"
#include "restore_body.h"
#include "spacing_restorer.h"

namespace novrek::fuzz {
namespace {

// Holds what one conversion leaves behind, its output bytes and its console text, so two ways of
// doing the same job can be compared field by field.
struct Run {
  Bytes bytes;
  std::string console;
};

// The input's bytes as a file the engine can read at any offset, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& bytes) {
    char name[] = "/tmp/novrek-engine-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    // mkstemp replaces the X's in name with the characters it chose, so the path is copied only
    // after the call.
    path_ = name;
    // Empty input skips the write and leaves a file of length zero; a short write counts as a
    // failure, since the engine would then read less than the reference run.
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    close(fd);
    FileError failure;
    if (!file_.Open(path_, failure)) std::abort();
  }
  // The body runs before file_ is destroyed, so the name goes while file_ still exists; POSIX
  // permits unlinking an open file.
  ~ScratchFile() { unlink(path_.c_str()); }
  const InputFile& file() const { return file_; }

 private:
  std::string path_;
  InputFile file_;
};

Run CompressOneThread(BodyTransform transform, const Bytes& text, ConversionType type) {
  Run run;
  Console console(&run.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  MemorySource source(text.data(), text.size());
  MemorySink sink(run.bytes);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, &display, static_cast<int64_t>(text.size()));
  writer.Reset(&sink);
  // The transform adds only the body, so the three header bytes go in first. CompressOnThreads
  // puts none, yet its bytes must equal these, so the engine's transform has to write the header
  // itself.
  writer.PutByte(type);
  writer.PutByte(HEADER_MAGIC_FIRST);
  writer.PutByte(HEADER_MAGIC_SECOND);
  transform(reader, writer, type);
  writer.Flush();
  return run;
}

// file must hold at least HEADER_SIZE bytes, or the unsigned subtraction wraps; both callers pass
// a header followed by a body.
Run RestoreOneThread(const Bytes& file, ConversionType type) {
  Run run;
  Console console(&run.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  MemorySource source(file.data() + HEADER_SIZE, file.size() - HEADER_SIZE);
  MemorySink sink(run.bytes);
  BlockReader reader;
  BlockWriter writer;
  reader.Reset(&source, &display, static_cast<int64_t>(file.size() - HEADER_SIZE));
  writer.Reset(&sink);
  RestoreBody(reader, writer, type);
  writer.Flush();
  return run;
}

Run CompressOnThreads(ParallelTransform transform, const Bytes& text, ConversionType type) {
  Run run;
  Console console(&run.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Down);
  ScratchFile input(text);
  MemorySink sink(run.bytes);
  if (transform(input.file(), sink, type, &display, static_cast<int64_t>(text.size())).outcome != BodyOutcome::Complete)
    Broken("the engine completes", type);
  return run;
}

Run RestoreOnThreads(const Bytes& file, ConversionType type) {
  Run run;
  Console console(&run.console);
  ProgressDisplay display(console, ProgressDisplay::Rounding::Nearest);
  ScratchFile input(file);
  MemorySink sink(run.bytes);
  // The engine gets the whole file and a starting offset, where RestoreOneThread gets a pointer
  // past the header; both count progress over the body alone.
  if (RestoreBodyOnEngine(input.file(), HEADER_SIZE, sink, type, &display,
                            static_cast<int64_t>(file.size() - HEADER_SIZE)).outcome != BodyOutcome::Complete)
    Broken("the engine restores to the end", type);
  return run;
}

}  // namespace
}  // namespace novrek::fuzz

// Bytes 0-3 choose the engine's shape and byte 4 the type; the rest is the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace novrek;
  using namespace novrek::fuzz;
  // Exactly five bytes is accepted and gives an empty text.
  if (size < 5) return 0;
  // A reference to settings that outlive this call, so all four fields are set anew for each
  // input.
  engine::Settings& settings = engine::CurrentSettings();
  // Gives 2 to 8 threads: a byte of 9 leaves 2 after the remainder, so 4 threads.
  settings.threads = 2 + data[0] % 7;
  // Two bytes, low one first, give 1 to 3000: 16 and 14 make 3600, which leaves 600, so the size
  // is 601.
  settings.chunk_size = 1 + (data[1] | data[2] << 8) % 3000;
  settings.chunks_per_read = 1 + data[3] % 4;
  // The byte is shared: its low two bits set chunks_per_read and its upper six this length, 1 to
  // 64. A value of 13 gives 2 chunks and 4 bytes.
  settings.head_bytes = 1 + data[3] / 4;
  const ConversionType type = ALL_TYPES[data[4] % 3];
  const Bytes text(data + 5, data + size);
  const struct {
    BodyTransform one_thread;
    ParallelTransform threads;
  } compressors[] = {{LAYERED_CHAIN.body, LAYERED_CHAIN.on_engine}, {FAST_CHAIN.body, FAST_CHAIN.on_engine}};
  for (const auto& c : compressors) {
    const Run reference = CompressOneThread(c.one_thread, text, type);
    const Run parallel = CompressOnThreads(c.threads, text, type);
    if (parallel.bytes != reference.bytes) Broken("the engine's file is the one-thread file", type);
    if (parallel.console != reference.console) Broken("the engine's displays are the one-thread displays", type);
    const Run restored_reference = RestoreOneThread(reference.bytes, type);
    // Both restores start from the one-thread file, so a mismatch below points at restoring and
    // not at compressing.
    const Run restored = RestoreOnThreads(reference.bytes, type);
    if (restored.bytes != text) Broken("the engine restores the text", type);
    if (restored.console != restored_reference.console) Broken("the engine's restore displays are the one-thread ones", type);
  }
  // The text itself as a body: whatever bytes it holds, the engine decodes them as one thread does.
  Bytes as_body = {type, HEADER_MAGIC_FIRST, HEADER_MAGIC_SECOND};
  as_body.insert(as_body.end(), text.begin(), text.end());
  // An arbitrary body has no known text to return to, so the one-thread result is the only
  // standard here.
  const Run reference = RestoreOneThread(as_body, type);
  const Run restored = RestoreOnThreads(as_body, type);
  if (restored.bytes != reference.bytes || restored.console != reference.console)
    Broken("any body decodes on the threads as on one", type);
  return 0;
}
