// Many files at once: the matches of a mask converted several at a time, the small ones whole, one per worker,
// a large one on the engine's threads while the batch waits for it. Every file's console lines appear in the
// order of the matches, a file's only once every earlier file's are out, so standard output is byte for byte
// that of one thread; the first file not yet done shows its lines as it writes them. Files that depend on each
// other (one's output is another's input, or both write one name) are converted in their order.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "file_io.h"
#include "worker_pool.h"

namespace novrek::engine {

struct BatchFile {
  std::string input_path;   // as the file loop opens it; empty for a file that reads none
  std::string output_name;  // in the current directory; empty for a file that writes none
  std::string shown_name;   // as its line starts
};

// A batch's conversions are numbered below this: the pool's workers, and the caller's thread, which converts
// the files that no worker could be given.
constexpr int BATCH_WORKER_LIMIT = WORKER_INDEX_LIMIT + 1;

// How one file's conversion ended. A file that failed for want of room on the disk, while other files were
// written at the same time, may have failed for their sake alone: it is converted once more, alone, unless
// its line has been shown already.
enum class FileResult { Done, Failed, FailedForRoom };

// Ends a file's line with the reason of its failure ("cannot read: Permission denied"), and says how the
// conversion ended.
FileResult ReportFileFailure(Console& console, const FileError& failure);

// Converts file `index`, its lines on `console`. `worker`, below BATCH_WORKER_LIMIT, picks the caller's
// storage for the conversion: no two conversions at once have the same. A conversion that throws
// std::bad_alloc fails its file on its line ("cannot convert: Cannot allocate memory"), as a failed file
// operation does, and must leave no output behind.
using ConvertBatchFile = std::function<FileResult(std::size_t index, Console& console, int worker)>;

// Converts every file, as many at once as the thread count (NOVREK_THREADS, or one per available core), on the
// process's worker pool; true when every conversion was done. With one thread, or one file, the files are
// converted in turn on the caller's thread; so are they where the batch's own memory or
// its workers cannot be had, and a file that no worker can be given is converted there when its turn comes.
bool RunBatch(const std::vector<BatchFile>& files, Console& console, const ConvertBatchFile& convert);

// The same with storage of type Work for each worker (block buffers, counts), made the first time the worker
// needs it: convert(index, console, work).
template <class Work, class Convert>
bool RunBatchWithStorage(const std::vector<BatchFile>& files, Console& console, Convert convert) {
  std::array<std::unique_ptr<Work>, BATCH_WORKER_LIMIT> storage;  // on the stack: nothing to allocate before
  return RunBatch(files, console, [&](std::size_t index, Console& file_console, int worker) {
    std::unique_ptr<Work>& work = storage[static_cast<std::size_t>(worker)];
    if (!work) work = std::make_unique<Work>();
    return convert(index, file_console, *work);
  });
}

}  // namespace novrek::engine
