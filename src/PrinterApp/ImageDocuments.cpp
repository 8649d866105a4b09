/*
 * Prints JPEG and PNG job files by decoding them and feeding the lines to the printer driver's
 * raster callbacks, as if a client had sent a raster page of the picture's own size. PrintImage,
 * registered as a MIME filter, first reads only the picture's size. It then rewrites the raster
 * header to describe the picture, and for each copy rewinds the file and decodes it again, sending
 * every line through FeedLine to rwriteline_cb. libjpeg and libpng report fatal errors by longjmp
 * back to a setjmp point in each reader, which turns them into a reason string. A line sink stops
 * decoding by returning false.
 */
#include "ImageDocuments.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "PageNormalizer.h"
#include "PapplJobSupport.h"

namespace printerapp {

namespace {

// Larger pictures are refused with a reason rather than decoded.
constexpr uint32_t kMaxSide = 20000;
// The resolution a picture that names none is taken to have: a camera's
// usual 72 dpi, which makes any photograph larger than the paper, so that
// it fills it.
constexpr unsigned kUnnamedDpi = 72;

// Size and resolution of the decoded output; grey is set only for one-component JPEGs, since every
// PNG is expanded to RGB.
struct Picture {
    uint32_t width = 0, height = 0;
    unsigned dpi = kUnnamedDpi;
    bool grey = false;
};

// One decoded line at a time; false stops the decoding.
using LineSink = bool (*)(void* context, uint32_t y, const uint8_t* line);

// ---- JPEG

struct JpegError {
    // Must stay the first member: JpegFailed casts libjpeg's error manager pointer back to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit, which would end the process: the message is formatted
// into the struct and control jumps back into ReadJpeg.
void JpegFailed(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Decodes at 1/1, 1/2, 1/4 or 1/8 of the size, the smallest that still
// covers the page in pixels (the picture would only be shrunk again).
// Returns "" or why the picture cannot be read. `lines` may be null: then
// only the size is read.
std::string ReadJpeg(FILE* file, uint32_t pageLong, uint32_t pageShort, Picture* picture, LineSink lines,
                     void* context) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegFailed;
    error.message[0] = '\0';
    JSAMPARRAY row = nullptr;
    // Reached again, with a non-zero value, when JpegFailed jumps; destroying the decompressor
    // also frees the row, which lives in libjpeg's image pool.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return std::string("the JPEG picture cannot be read: ") + error.message;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Checked from the header alone, before any decoding buffer is allocated.
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
        info.image_height > kMaxSide) {
        const std::string size = std::to_string(info.image_width) + " x " + std::to_string(info.image_height);
        jpeg_destroy_decompress(&info);
        return "the JPEG picture is " + size + " pixels; the ZQ prints pictures of up to " +
               std::to_string(kMaxSide) + " pixels a side";
    }
    unsigned dpi = kUnnamedDpi;
    // Unit 1 is dots per inch and unit 2 dots per centimetre (118 per cm gives 118 * 2.54 + 0.5 =
    // 300 dpi); a density of 0 or 1 counts as naming none.
    if (info.density_unit == 1 && info.X_density > 1) dpi = info.X_density;
    if (info.density_unit == 2 && info.X_density > 1) dpi = static_cast<unsigned>(info.X_density * 2.54 + 0.5);
    const uint32_t pictureLong = std::max(info.image_width, info.image_height);
    const uint32_t pictureShort = std::min(info.image_width, info.image_height);
    // Halves the scale while the next halving still covers the page on both sides. Example: 6000 x
    // 4000 onto 1800 x 1200 gives 3000 x 2000 at 1/2, but 1500 < 1800 at 1/4, so the denominator
    // stays 2.
    unsigned denominator = 1;
    while (denominator < 8 && pictureLong / (denominator * 2) >= pageLong &&
           pictureShort / (denominator * 2) >= pageShort)
        denominator *= 2;
    info.scale_num = 1;
    info.scale_denom = denominator;
    const bool grey = info.num_components == 1;
    // One-component pictures stay grey; any other picture is asked of libjpeg as RGB.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    picture->width = info.output_width;
    picture->height = info.output_height;
    // The resolution drops with the size, so the picture keeps its physical size (300 dpi decoded
    // at 1/2 becomes 150); at least 1.
    picture->dpi = std::max(1u, dpi / denominator);
    picture->grey = grey;
    if (lines != nullptr) {
        row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                        info.output_width * info.output_components, 1);
        bool going = true;
        while (going && info.output_scanline < info.output_height) {
            // Taken before reading, since jpeg_read_scanlines advances output_scanline.
            const uint32_t y = info.output_scanline;
            jpeg_read_scanlines(&info, row, 1);
            going = lines(context, y, row[0]);
        }
        // libjpeg treats finishing with lines still unread as an error, so a stopped decode is
        // only destroyed.
        if (going) jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return {};
}

// ---- PNG

struct PngError {
    std::jmp_buf jump;
    char message[256];
};

// libpng expects its error handler never to return; the message is copied into PngError before the
// jump back into ReadPng.
void PngFailed(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    std::longjmp(error->jump, 1);
}

// Warnings are ignored; only errors fail the picture.
void PngWarning(png_structp, png_const_charp) {}

// Every PNG becomes 8-bit RGBA rows here, laid over white: a transparent
// part prints as the paper.
std::string ReadPng(FILE* file, Picture* picture, LineSink lines, void* context) {
    PngError error{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngFailed, PngWarning);
    if (png == nullptr) return "not enough memory to read the PNG picture";
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t>* image = new std::vector<uint8_t>();  // freed on every way out below
    std::vector<uint8_t>* line = new std::vector<uint8_t>();
    std::vector<png_bytep>* rows = new std::vector<png_bytep>();
    // Nothing with a destructor lives past setjmp: a failure jumps back here.
    if (setjmp(error.jump) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete image;
        delete line;
        delete rows;
        return std::string("the PNG picture cannot be read: ") + error.message;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // Checked before any row buffer is sized from these values.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete image;
        delete line;
        delete rows;
        return "the PNG picture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels; the ZQ prints pictures of up to " + std::to_string(kMaxSide) + " pixels a side";
    }
    png_uint_32 xPerMetre = 0, yPerMetre = 0;
    int unit = 0;
    unsigned dpi = kUnnamedDpi;
    // Only a resolution in pixels per metre is used, and only above 40 (about 1 dpi). Example:
    // 11811 per metre gives 11811 * 0.0254 + 0.5 = 300 dpi. Unknown units keep 72.
    if (png_get_pHYs(png, info, &xPerMetre, &yPerMetre, &unit) != 0 && unit == PNG_RESOLUTION_METER &&
        xPerMetre > 40)
        dpi = static_cast<unsigned>(xPerMetre * 0.0254 + 0.5);
    picture->width = width;
    picture->height = height;
    picture->dpi = dpi;
    picture->grey = false;
    // Size-only call: nothing is decoded.
    if (lines == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete image;
        delete line;
        delete rows;
        return {};
    }
    // Together these make each pixel 4 bytes of 8-bit RGBA: 16-bit samples are narrowed, palettes
    // and low-depth grey are expanded, grey becomes RGB, and an opaque alpha byte (0xFF) is added
    // where none exists.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // 7 for an Adam7-interlaced picture, 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    // Must follow the transformations above so that libpng applies them to the rows it returns.
    png_read_update_info(png, info);
    line->resize(static_cast<size_t>(width) * 3);
    bool going = true;
    if (passes > 1) {
        // Interlaced pictures come whole or not at all.
        image->resize(static_cast<size_t>(width) * height * 4);
        rows->resize(height);
        for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = image->data() + static_cast<size_t>(y) * width * 4;
        png_read_image(png, rows->data());
    } else {
        // Non-interlaced pictures reuse one row buffer for every line.
        image->resize(static_cast<size_t>(width) * 4);
    }
    for (png_uint_32 y = 0; going && y < height; ++y) {
        const uint8_t* rgba = image->data() + (passes > 1 ? static_cast<size_t>(y) * width * 4 : 0);
        if (passes <= 1) png_read_row(png, image->data(), nullptr);
        for (png_uint_32 x = 0; x < width; ++x) {
            const unsigned alpha = rgba[x * 4 + 3];
            for (int c = 0; c < 3; ++c)
                (*line)[x * 3 + c] = static_cast<uint8_t>((rgba[x * 4 + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
        // A false return leaves the remaining rows unread; destroying the read struct abandons
        // them.
        going = lines(context, y, line->data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    delete image;
    delete line;
    delete rows;
    return {};
}

// ---- the filter

struct PageFeed {
    // Carries what FeedLine needs to hand each decoded line to the driver.
    pappl_job_t* job;
    pappl_pr_options_t* options;
    pappl_device_t* device;
    pappl_pr_driver_data_t* driver;
    // Set only when the driver refused a line, which tells that apart from a cancelled job.
    bool refused = false;
};

// Stops the decoder, by returning false, when the driver refuses a line or the job has been
// cancelled.
bool FeedLine(void* context, uint32_t y, const uint8_t* line) {
    auto* feed = static_cast<PageFeed*>(context);
    if (!feed->driver->rwriteline_cb(feed->job, feed->options, feed->device, y, line)) {
        feed->refused = true;
        return false;
    }
    return !papplJobIsCanceled(feed->job);
}

// Returns false when the job fails or is cut short; each failure that PrintImage detects itself is
// reported through FailJob first.
bool PrintImage(pappl_job_t* job, pappl_device_t* device, void*) {
    const char* format = papplJobGetFormat(job);
    // Any other format is read as PNG; only these two types are registered for this filter.
    const bool jpeg = format != nullptr && std::strcmp(format, "image/jpeg") == 0;
    const char* filename = papplJobGetFilename(job);
    // Closed by fclose on every return; a missing filename leaves the pointer null and takes the
    // same path as a failed open.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(filename != nullptr ? std::fopen(filename, "rb") : nullptr,
                                                        &std::fclose);
    if (file == nullptr) {
        FailJob(job, PAPPL_JREASON_NONE, "Unable to open the picture: " + std::string(std::strerror(errno)) + ".");
        return false;
    }
    std::unique_ptr<pappl_pr_options_t, decltype(&papplJobDeletePrintOptions)> options(
        papplJobCreatePrintOptions(job, 1, true), &papplJobDeletePrintOptions);
    pappl_pr_driver_data_t driver;
    if (options == nullptr || papplPrinterGetDriverData(papplJobGetPrinter(job), &driver) == nullptr ||
        driver.rstartjob_cb == nullptr || driver.rwriteline_cb == nullptr) {
        FailJob(job, PAPPL_JREASON_NONE, "The printer's driver takes no raster pages.");
        return false;
    }
    // The page the printer's raster would have, to decode no larger than needed.
    const uint32_t pageLong = std::max(options->header.cupsWidth, options->header.cupsHeight);
    const uint32_t pageShort = std::min(options->header.cupsWidth, options->header.cupsHeight);

    Picture picture;
    // First pass reads only the size.
    std::string failure = jpeg ? ReadJpeg(file.get(), pageLong, pageShort, &picture, nullptr, nullptr)
                               : ReadPng(file.get(), &picture, nullptr, nullptr);
    if (!failure.empty()) {
        FailJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document cannot be printed: " + failure + ".");
        return false;
    }
    // The picture is the page the driver gets, as a client's raster page
    // would be: the driver places it on the paper.
    cups_page_header2_t& page = options->header;
    // The header now describes the picture as a client's 8-bit raster, and HWResolution carries
    // its resolution, so width / dpi is its size in inches.
    page.cupsWidth = picture.width;
    page.cupsHeight = picture.height;
    page.cupsBitsPerColor = 8;
    page.cupsBitsPerPixel = picture.grey ? 8 : 24;
    page.cupsBytesPerLine = picture.width * (picture.grey ? 1 : 3);
    page.cupsColorSpace = picture.grey ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    page.cupsColorOrder = CUPS_ORDER_CHUNKED;
    page.cupsNumColors = picture.grey ? 1 : 3;
    page.HWResolution[0] = page.HWResolution[1] = picture.dpi;

    // At least one copy, even when the options give zero or less.
    const unsigned copies = static_cast<unsigned>(std::max(options->copies, 1));
    papplJobSetImpressions(job, 1);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s picture of %ux%u pixels at %u dpi, %u copies.", jpeg ? "JPEG" : "PNG",
                picture.width, picture.height, picture.dpi, copies);
    // A refused job start returns without ending the job.
    if (!driver.rstartjob_cb(job, options.get(), device)) return false;
    bool ok = true;
    for (unsigned copy = 0; ok && copy < copies && !papplJobIsCanceled(job); ++copy) {
        if (!driver.rstartpage_cb(job, options.get(), device, copy + 1)) {
            ok = false;
            break;
        }
        // The previous pass consumed the file, so each copy decodes it again from the start rather
        // than keeping it in memory.
        std::rewind(file.get());
        PageFeed feed{job, options.get(), device, &driver};
        Picture again;
        // Bounds are the same as in the first pass, so the lines match the header's size.
        failure = jpeg ? ReadJpeg(file.get(), pageLong, pageShort, &again, FeedLine, &feed)
                       : ReadPng(file.get(), &again, FeedLine, &feed);
        if (!failure.empty()) {
            FailJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, "The document cannot be printed: " + failure + ".");
            ok = false;
        }
        if (feed.refused) ok = false;
        // A page cut short is ended too, so that the driver can drop it.
        if (!driver.rendpage_cb(job, options.get(), device, copy + 1)) ok = false;
        if (ok) papplJobSetImpressionsCompleted(job, 1);
    }
    // Ended whenever the job was started, even after a failed copy.
    if (!driver.rendjob_cb(job, options.get(), device)) ok = false;
    return ok;
}

}  // namespace

// Both picture types are routed to the driver's format, with no callback data.
void RegisterImageFilters(pappl_system_t* system, const char* driverFormat) {
    papplSystemAddMIMEFilter(system, "image/jpeg", driverFormat, PrintImage, nullptr);
    papplSystemAddMIMEFilter(system, "image/png", driverFormat, PrintImage, nullptr);
}

}  // namespace printerapp
