// A run of the built rastertozq as CUPS runs it: its own cache folder with
// the backend's per-job file, raster from cupsfilter or written directly,
// and the command stream and log it produces.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace testsupport {

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A temporary working folder holding the cache folder, raster and output.
class FilterRun : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(Cache()); }

    std::string Path(const std::string& name) const { return dir_.File(name); }
    std::string Cache() const { return Path("cache"); }

    // What the backend reports for the job before the filter reads raster.
    void ReportMedia(const std::string& jobId, const std::string& media) const {
        std::ofstream(Cache() + "/Print_" + jobId + ".log") << "MEDIA_SIZE=\"" << media << "\"\n";
    }

    // Real raster from cupsfilter with the queue's PPD.
    std::string MakeRaster(const std::string& input, const std::vector<std::string>& options) const {
        const std::string raster = Path("page.ras");
        Process p;
        p.argv = {CUPSFILTER_PATH, "-p", ZQ_PPD_FILE, "-m", "application/vnd.cups-raster"};
        for (const auto& o : options) p.argv.insert(p.argv.end(), {"-o", o});
        p.argv.push_back(input);
        p.stdoutPath = raster;
        p.stderrPath = Path("cupsfilter.log");
        EXPECT_EQ(testsupport::Run(p), 0) << Slurp(Path("cupsfilter.log"));
        return raster;
    }

    Process Filter(const std::string& jobId, const std::string& options) const {
        Process p;
        p.argv = {RASTERTOZQ_PATH, jobId, "user", "title", "1", options};
        p.env = {"PPD=" ZQ_PPD_FILE, "ZQ_CACHE_FOLDER=" + Cache()};
        p.stdoutPath = Path("job.zq");
        p.stderrPath = Path("filter.log");
        return p;
    }

    std::string Output() const { return Slurp(Path("job.zq")); }
    std::string Log() const { return Slurp(Path("filter.log")); }

    zqstream::Stream ParsedOutput() const {
        const std::string out = Output();
        return zqstream::Parse(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    }

private:
    TempDir dir_;
};

}  // namespace testsupport
