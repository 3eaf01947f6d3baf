// unnovrek: restores transformed files to the text the compressor read.
#include "file_io.h"
#include "restore_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  return novrek::RunDecompressor(argc, argv);
}
