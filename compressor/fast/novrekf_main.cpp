// novrekf: the compressor with the pipeline bound once per file.
#include "file_io.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  return novrek::RunCompressor(argc, argv, "novrekf", novrek::TransformBodyFast, novrek::TransformFastOnThreads);
}
