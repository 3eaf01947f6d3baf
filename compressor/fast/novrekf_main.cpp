// novrekf: the compressor with the pipeline bound once per file.
#include <cstdio>

#include "file_io.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  novrek::Console console(stdout);
  return novrek::RunCompressor(argc, argv, console, novrek::TransformBodyFast);
}
