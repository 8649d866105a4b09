// rastertozq: the ZQ's CUPS raster filter. Reads the job's raster pages and
// writes the printer's command stream to standard output.
#include "FilterJob.h"

int main(int argc, char* argv[]) { return RunFilter(argc, argv); }
