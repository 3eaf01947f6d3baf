// novrek: the compressor with its layered pipeline.
#include <cstdio>

#include "file_io.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  novrek::Console console(stdout);
  return novrek::RunCompressor(argc, argv, console, novrek::TransformBodyLayered);
}
