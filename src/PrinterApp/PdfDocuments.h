// PDF documents for the printer application. PAPPL 1.3 draws JPEG and PNG
// itself and streams PWG and Apple raster to the driver, but has nothing for
// PDF: without a filter of our own a PDF job is aborted. Each page is drawn
// by poppler straight at the job's page size and resolution, placed by the
// same rules as client raster pages (PlacePage: print-scaling, quarter turn
// of a page whose orientation is not the media's), and handed to the driver
// line by line, in bands, so that a page never needs more than the driver's
// own page image and one band.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <pappl/pappl.h>

#include "PageNormalizer.h"

namespace poppler {
class document;
}

namespace printerapp {

// Registers the application/pdf filter with the system, before it runs.
// PAPPL then lists application/pdf in document-format-supported and sends
// PDF jobs through it: pages in page-ranges, repeated for copies (each copy
// a whole set, as PAPPL repeats a JPEG for copies), drawn into the job's
// options->header (8-bit sRGB/RGB/Adobe RGB, sGray/grey or black) and given
// to the driver's raster callbacks between one rstartjob and one rendjob.
// A damaged or password-locked document, or a page that cannot be drawn,
// aborts the job with a message saying so.
void RegisterPdfFilter(pappl_system_t* system);

// A PDF file as poppler reads it; no PAPPL needed, so tests can draw pages.
class PdfDocument {
public:
    explicit PdfDocument(const std::string& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Why the document cannot be printed, in words for the job's message;
    // empty when it can.
    const std::string& Refusal() const { return refusal_; }
    // The refusal is a password the job did not give.
    bool Locked() const { return locked_; }
    int Pages() const;

    // One line of the drawn page: y (0 = top) and target.width pixels of
    // 8-bit RGB. False stops the drawing (a cancelled job, a driver that
    // failed).
    using LineSink = std::function<bool(uint32_t y, const uint8_t* rgb)>;

    // Draws page `index` (0 = first) on the target, every line from top to
    // bottom (white where the page does not reach). Empty when every line
    // was drawn or the sink stopped it; otherwise why the page could not be
    // drawn. `placement`, when given, receives where the page went.
    std::string DrawPage(int index, const PageTarget& target, const LineSink& line,
                         PagePlacement* placement = nullptr) const;

private:
    std::unique_ptr<poppler::document> document_;
    std::string refusal_;
    bool locked_ = false;
};

}  // namespace printerapp
