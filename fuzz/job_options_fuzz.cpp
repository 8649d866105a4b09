// The job's option values: the input is the options argument CUPS gives
// the filter (argv[5], "name=value name='a value' ..."), and the whole job
// runs on a small fixed raster of two pages, with a PPD whose defaults fill
// in what the options leave out. Every value the filter reads (sizes,
// resolutions, colour numbers, paths) reaches the code that uses it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cups/raster.h>

#include "FuzzSupport.h"
#include "WholeFilterRun.h"

namespace {

const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n"
    "*DefaultPageSize: 153x102mm\n"
    "*DefaultResolution: 300dpi\n"
    "*DefaultKgpSharpness: 3\n"
    "*DefaultKgpGamma: 0\n"
    "*DefaultKgpOvercoatFinish: Glossy\n"
    "*DefaultKgpColorAdjustment: Disable\n";

// Two small pages, the second in two copies, written with libcups.
void WriteRaster(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fuzzsupport::Fail("raster file");
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (unsigned page = 0; page < 2; ++page) {
        cups_page_header2_t header{};
        header.HWResolution[0] = header.HWResolution[1] = 300;
        header.NumCopies = page + 1;
        header.cupsWidth = 24;
        header.cupsHeight = 16;
        header.cupsBitsPerColor = 8;
        header.cupsBitsPerPixel = 24;
        header.cupsBytesPerLine = 24 * 3;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = CUPS_CSPACE_SRGB;
        header.cupsNumColors = 3;
        cupsRasterWriteHeader2(raster, &header);
        unsigned char line[24 * 3];
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            for (unsigned x = 0; x < sizeof line; ++x) line[x] = static_cast<unsigned char>(x * 7 + y * 13 + page * 50);
            cupsRasterWritePixels(raster, line, sizeof line);
        }
    }
    cupsRasterClose(raster);
    ::close(fd);
}

std::string gRaster;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = fuzzsupport::TempFolder();
    fuzzsupport::PrepareFilterJob("MEDIA_SIZE=\"PC_6x8\"\n");
    const std::string ppd =
        fuzzsupport::WriteTempFile("ZQ.ppd", reinterpret_cast<const uint8_t*>(kPpd), sizeof kPpd - 1);
    ::setenv("PPD", ppd.c_str(), 1);
    gRaster = folder + "/job.ras";
    WriteRaster(gRaster);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An argument is a C string: it ends at the first NUL, as it would on a
    // command line.
    const std::string options(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), size));
    fuzzsupport::RunWholeFilter(options.c_str(), gRaster.c_str());
    return 0;
}
