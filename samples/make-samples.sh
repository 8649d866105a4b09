#!/bin/sh
# Regenerates sample-photo.jpg and sample-photo.pdf from sample-photo.ps with
# Ghostscript. Not part of the build: run it by hand after changing the
# PostScript, and commit the three files together.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
src="$here/sample-photo.ps"

# Keep the generated files identical from run to run where Ghostscript allows.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1704067200}
export SOURCE_DATE_EPOCH

# 6 x 4 inches at 300 dpi: 1800 x 1200 pixels.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r300 -dJPEGQ=90 \
   -dGraphicsAlphaBits=4 -dTextAlphaBits=4 \
   -sOutputFile="$here/sample-photo.jpg" "$src"

# One 6 x 4 inch page; the shadings stay vector shadings.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -dCompatibilityLevel=1.5 \
   -sOutputFile="$here/sample-photo.pdf" "$src"

echo "make-samples: wrote $here/sample-photo.jpg and $here/sample-photo.pdf"
