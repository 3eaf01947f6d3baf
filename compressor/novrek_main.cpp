// novrek: the compressor with its layered pipeline.
#include "file_io.h"
#include "thread_count.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  // A thread count that is ignored is said at once, before the console's first line.
  novrek::engine::ThreadCount();
  return novrek::RunCompressor(argc, argv, "novrek", novrek::LAYERED_CHAIN);
}
