// novrek: the compressor with its layered pipeline.
#include "file_io.h"
#include "compress_files.h"

int main(int argc, char** argv) {
  novrek::OpenClosedStandardDescriptors();
  novrek::InstallInterruptCleanup();
  return novrek::RunCompressor(argc, argv, "novrek", novrek::TransformBodyLayered, novrek::TransformLayeredOnThreads);
}
