// unnovrek: restores transformed files to the text the compressor read.
#include "file_io.h"
#include "thread_count.h"
#include "restore_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  // A thread count that is ignored is said at once, before the console's first line.
  novrek::engine::ThreadCount();
  return novrek::RunDecompressor(argc, argv);
}
