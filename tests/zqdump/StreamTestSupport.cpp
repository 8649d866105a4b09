/*
 * Gives the zqdump tests their raw inputs: packets built with DeviceCmd, concatenated streams,
 * plane bitmaps built by PlaneBmp, and files written into the test's folder; failures surface as
 * gtest expectations instead of exceptions.
 */
#include "PlaneBmp.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>

#include "DeviceCmd.h"

namespace zqtest {

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cmd(const char* name, const char* param, const Bytes& payload) {
    // An empty payload passes a null data pointer, so DeviceCmd builds a header-only packet.
    DeviceCmd cmd(name, param, int(payload.size()), payload.empty() ? nullptr : payload.data());
    EXPECT_GT(cmd.length, 0) << "DeviceCmd refused " << name;
    Bytes bytes(cmd.buffer, cmd.buffer + cmd.length);
    // The packet bytes are copied out first, because Free releases the buffer that cmd.buffer
    // points into.
    cmd.Free();
    return bytes;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Bmp(int width, int height, const std::function<uint8_t(int, int)>& value, int yPpm) {
    return testsupport::PlaneBmp(width, height, value, yPpm);
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}


}  // namespace zqtest
