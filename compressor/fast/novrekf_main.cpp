// novrekf: the compressor with the pipeline bound once per file.
#include "file_io.h"
#include "thread_count.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  // A thread count that is ignored is said at once, before the console's first line.
  novrek::engine::ThreadCount();
  return novrek::RunCompressor(argc, argv, "novrekf", novrek::FAST_CHAIN);
}
