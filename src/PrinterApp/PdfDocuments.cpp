#include "PdfDocuments.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "PapplJobSupport.h"

namespace printerapp {

namespace {

// The page is drawn in bands of equal height, as few as fit this many
// bytes: poppler holds a band twice while drawing it (its own bitmap, up to 4
// bytes a pixel, and the copy it hands over, 3), on top of the driver's page
// image. Each band goes through the page's whole content again, and an
// embedded photograph is decoded and scaled whole again for each (about a
// second, and 50 MB, for a 600 dpi A4 photograph on 6 x 8 in at 600 dpi), so
// bands are made as tall as the budget allows: a 4 x 6 in page at 300 x 600
// dpi in one, a 6 x 8 in page at 600 dpi in four.
constexpr uint64_t kBandBudget = 32u << 20;
constexpr uint64_t kBandBytesPerPixel = 7;
// Sides beyond this many pixels (a page drawn larger than a few metres) are
// not drawn: the slices' coordinates are ints.
constexpr double kMaxDrawnSide = 1e9;

// The job whose messages poppler's diagnostics belong to: poppler reports
// through one process-wide function, and PAPPL runs each printer's job on a
// thread of its own.
// Each band draws the page again and repeats its complaints: each is logged
// once, and at most kMaxMessages of them.
thread_local pappl_job_t* tCurrentJob = nullptr;
thread_local std::set<std::string>* tLogged = nullptr;
constexpr size_t kMaxMessages = 32;

void PopplerMessage(const std::string& message, void*) {
    if (tCurrentJob == nullptr || tLogged == nullptr || tLogged->count(message) != 0) return;
    if (tLogged->size() < kMaxMessages) {
        papplLogJob(tCurrentJob, PAPPL_LOGLEVEL_WARN, "PDF: %s", message.c_str());
    } else if (tLogged->size() == kMaxMessages) {
        papplLogJob(tCurrentJob, PAPPL_LOGLEVEL_WARN, "PDF: further messages of poppler are not logged.");
    } else {
        return;
    }
    tLogged->insert(message);
}

class CurrentJob {
public:
    explicit CurrentJob(pappl_job_t* job) {
        tCurrentJob = job;
        tLogged = &logged_;
    }
    ~CurrentJob() {
        tCurrentJob = nullptr;
        tLogged = nullptr;
    }

private:
    std::set<std::string> logged_;
};

// How the driver's header wants its pixels.
enum class LineForm { kRgb, kGrey, kBlack, kUnknown };

LineForm FormOf(const cups_page_header2_t& header) {
    if (header.cupsBitsPerColor != 8 || header.cupsColorOrder != CUPS_ORDER_CHUNKED) return LineForm::kUnknown;
    const uint32_t minimum = header.cupsWidth * (header.cupsBitsPerPixel / 8);
    if (header.cupsBytesPerLine < minimum) return LineForm::kUnknown;
    switch (header.cupsColorSpace) {
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return header.cupsBitsPerPixel == 24 ? LineForm::kRgb : LineForm::kUnknown;
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_SW:
            return header.cupsBitsPerPixel == 8 ? LineForm::kGrey : LineForm::kUnknown;
        case CUPS_CSPACE_K:
            return header.cupsBitsPerPixel == 8 ? LineForm::kBlack : LineForm::kUnknown;
        default:
            return LineForm::kUnknown;
    }
}

// Poppler draws in RGB; grey is its luma (Rec. 601 weights).
void ToForm(const uint8_t* rgb, uint32_t width, LineForm form, uint8_t* out) {
    if (form == LineForm::kRgb) {
        std::memcpy(out, rgb, static_cast<size_t>(width) * 3);
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = rgb + static_cast<size_t>(x) * 3;
        const uint8_t grey = static_cast<uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8);
        out[x] = form == LineForm::kBlack ? static_cast<uint8_t>(255 - grey) : grey;
    }
}

// The PDF filter: the whole job, from the spooled file to the driver.
bool PrintPdf(pappl_job_t* job, pappl_device_t* device, void*) {
    const CurrentJob current(job);
    const char* filename = papplJobGetFilename(job);
    const PdfDocument document(filename != nullptr ? filename : "");
    if (!document.Refusal().empty()) {
        FailJob(job,
                document.Locked() ? PAPPL_JREASON_DOCUMENT_PASSWORD_ERROR : PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                document.Refusal() + ".");
        return false;
    }
    const int pages = document.Pages();

    std::unique_ptr<pappl_pr_options_t, decltype(&papplJobDeletePrintOptions)> options(
        papplJobCreatePrintOptions(job, static_cast<unsigned>(pages), true), &papplJobDeletePrintOptions);
    if (options == nullptr) {
        FailJob(job, PAPPL_JREASON_NONE, "Not enough memory for the job's options.");
        return false;
    }
    // PAPPL limits the range to the document; past its end, nothing is left.
    const unsigned first = std::max(options->first_page, 1u);
    const unsigned last = std::min(options->last_page, static_cast<unsigned>(pages));
    if (first > last) {
        FailJob(job, PAPPL_JREASON_NONE,
                "The pages asked for are not in the document, which has " + std::to_string(pages) + " page(s).");
        return false;
    }

    const cups_page_header2_t& header = options->header;
    const LineForm form = FormOf(header);
    if (form == LineForm::kUnknown || header.cupsWidth == 0 || header.cupsHeight == 0) {
        FailJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "PDF pages cannot be drawn for this printer's raster (" + std::to_string(header.cupsWidth) + " x " +
                    std::to_string(header.cupsHeight) + " pixels, colour space " +
                    std::to_string(header.cupsColorSpace) + ", " + std::to_string(header.cupsBitsPerPixel) +
                    " bits per pixel).");
        return false;
    }
    const PageTarget target{header.cupsWidth, header.cupsHeight, ScalingOf(options->print_scaling),
                            header.HWResolution[0], header.HWResolution[1]};

    pappl_pr_driver_data_t driver;
    if (papplPrinterGetDriverData(papplJobGetPrinter(job), &driver) == nullptr || driver.rstartjob_cb == nullptr ||
        driver.rstartpage_cb == nullptr || driver.rwriteline_cb == nullptr || driver.rendpage_cb == nullptr ||
        driver.rendjob_cb == nullptr) {
        FailJob(job, PAPPL_JREASON_NONE, "The printer's driver takes no raster pages.");
        return false;
    }

    const unsigned copies = static_cast<unsigned>(std::max(options->copies, 1));
    papplJobSetImpressions(job, static_cast<int>(last - first + 1));
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PDF: pages %u to %u of %d, %u copies, drawn at %ux%u pixels.", first, last,
                pages, copies, header.cupsWidth, header.cupsHeight);

    // The driver says why when it refuses the job.
    if (!driver.rstartjob_cb(job, options.get(), device)) return false;

    std::vector<uint8_t> out(header.cupsBytesPerLine, form == LineForm::kBlack ? 0x00 : 0xFF);
    bool ok = true;
    unsigned sent = 0;
    for (unsigned copy = 0; ok && copy < copies && !papplJobIsCanceled(job); ++copy) {
        for (unsigned number = first; ok && number <= last && !papplJobIsCanceled(job); ++number) {
            ++sent;
            if (!driver.rstartpage_cb(job, options.get(), device, sent)) {
                ok = false;
                break;
            }
            bool lineRefused = false;
            PagePlacement placement;
            const std::string failure = document.DrawPage(
                static_cast<int>(number - 1), target,
                [&](uint32_t y, const uint8_t* rgb) {
                    ToForm(rgb, header.cupsWidth, form, out.data());
                    if (!driver.rwriteline_cb(job, options.get(), device, y, out.data())) {
                        lineRefused = true;
                        return false;
                    }
                    return !papplJobIsCanceled(job);
                },
                &placement);
            if (!failure.empty()) {
                FailJob(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR,
                        "Page " + std::to_string(number) + " of the PDF document: " + failure + ".");
                ok = false;
                break;
            }
            if (lineRefused) {
                papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write a raster line of page %u.", number);
                ok = false;
                break;
            }
            if (copy == 0)
                papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "PDF page %u: %s, %.0fx%.0f pixels at %lld,%lld%s.", number,
                            placement.scaling == PageScaling::kFill  ? "fill"
                            : placement.scaling == PageScaling::kFit ? "fit"
                                                                     : "none",
                            placement.width, placement.height, static_cast<long long>(placement.left),
                            static_cast<long long>(placement.top), placement.turned ? ", turned" : "");
            // A cancelled page is ended too, as PAPPL ends raster pages, so
            // that the driver can drop it.
            if (!driver.rendpage_cb(job, options.get(), device, sent)) {
                ok = false;
                break;
            }
            papplJobSetImpressionsCompleted(job, 1);
        }
    }
    if (!driver.rendjob_cb(job, options.get(), device)) ok = false;
    return ok;
}

}  // namespace

void RegisterPdfFilter(pappl_system_t* system) {
    poppler::set_debug_error_function(PopplerMessage, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", PrintPdf, nullptr);
}

PdfDocument::PdfDocument(const std::string& path) {
    document_.reset(poppler::document::load_from_file(path));
    if (document_ == nullptr) {
        refusal_ = "The PDF document cannot be read: it is damaged or not a PDF";
    } else if (document_->is_locked()) {
        locked_ = true;
        refusal_ = "The PDF document is locked by a password";
    } else if (document_->pages() <= 0) {
        refusal_ = "The PDF document has no pages";
    }
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::Pages() const { return refusal_.empty() ? document_->pages() : 0; }

std::string PdfDocument::DrawPage(int index, const PageTarget& target, const LineSink& line,
                                  PagePlacement* placement) const {
    if (!refusal_.empty() || index < 0 || index >= document_->pages()) return "there is no such page";
    const std::unique_ptr<poppler::page> page(document_->create_page(index));
    if (page == nullptr) return "the page cannot be read";

    // The page as it is shown, in points: its own /Rotate turns the crop box.
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    const poppler::page::orientation_enum orientation = page->orientation();
    const bool sideways = orientation == poppler::page::landscape || orientation == poppler::page::seascape;
    const double shownWidth = sideways ? box.height() : box.width();
    const double shownHeight = sideways ? box.width() : box.height();
    if (!(shownWidth > 0) || !(shownHeight > 0)) return "the page has no size";

    const PagePlacement where = PlacePage(shownWidth, shownHeight, 72, 72, target);
    if (placement != nullptr) *placement = where;
    if (!(where.width > 0) || !(where.height > 0)) return "the page cannot be placed on the media";
    if (where.width > kMaxDrawnSide || where.height > kMaxDrawnSide) return "the page is too large to draw";

    // Poppler turns the page a quarter counter-clockwise for 270, on top of
    // the page's own /Rotate; the resolution then applies to the turned page.
    const double xRes = where.width * 72 / (where.turned ? shownHeight : shownWidth);
    const double yRes = where.height * 72 / (where.turned ? shownWidth : shownHeight);
    const poppler::rotation_enum rotate = where.turned ? poppler::rotate_270 : poppler::rotate_0;

    // The part of the drawn page that lands on the target.
    const int64_t drawnWidth = static_cast<int64_t>(std::ceil(where.width - 1e-6));
    const int64_t drawnHeight = static_cast<int64_t>(std::ceil(where.height - 1e-6));
    const int64_t col0 = std::max<int64_t>(0, -where.left);
    const int64_t col1 = std::min<int64_t>(drawnWidth, int64_t{target.width} - where.left);
    const int64_t row0 = std::max<int64_t>(0, -where.top);
    const int64_t row1 = std::min<int64_t>(drawnHeight, int64_t{target.height} - where.top);
    const bool shows = col1 > col0 && row1 > row0;
    const uint32_t columns = shows ? static_cast<uint32_t>(col1 - col0) : 0;
    const uint64_t rows = shows ? static_cast<uint64_t>(row1 - row0) : 0;
    const uint64_t bands = std::max<uint64_t>(1, (rows * columns * kBandBytesPerPixel + kBandBudget - 1) / kBandBudget);
    const int64_t bandLines = static_cast<int64_t>((rows + bands - 1) / bands);

    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_bgr24);
    renderer.set_paper_color(0xFFFFFFFF);

    std::vector<uint8_t> rgb(static_cast<size_t>(target.width) * 3, 0xFF);
    poppler::image band;
    int64_t bandFirst = 0, bandEnd = 0;  // drawn rows held in `band`
    for (uint32_t y = 0; y < target.height; ++y) {
        const int64_t row = int64_t{y} - where.top;
        const bool drawn = shows && row >= row0 && row < row1;
        if (drawn) {
            if (row < bandFirst || row >= bandEnd) {
                bandFirst = row;
                bandEnd = std::min<int64_t>(row1, row + bandLines);
                band = poppler::image();  // one band held at a time
                band = renderer.render_page(page.get(), xRes, yRes, static_cast<int>(col0), static_cast<int>(bandFirst),
                                            static_cast<int>(columns), static_cast<int>(bandEnd - bandFirst), rotate);
                if (!band.is_valid() || band.format() != poppler::image::format_bgr24 ||
                    band.width() < static_cast<int>(columns) || band.height() < bandEnd - bandFirst)
                    return "poppler could not draw it";
            }
            const auto* from =
                reinterpret_cast<const uint8_t*>(band.const_data()) + (row - bandFirst) * band.bytes_per_row();
            uint8_t* to = rgb.data() + (where.left + col0) * 3;
            for (uint32_t x = 0; x < columns; ++x) {
                to[x * 3] = from[x * 3 + 2];
                to[x * 3 + 1] = from[x * 3 + 1];
                to[x * 3 + 2] = from[x * 3];
            }
        }
        const bool more = line(y, rgb.data());
        if (drawn) std::fill(rgb.begin(), rgb.end(), 0xFF);
        if (!more) return {};
    }
    return {};
}

}  // namespace printerapp
