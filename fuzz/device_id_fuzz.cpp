// The printer's IEEE 1284 device ID as the daemon takes it: the input is
// the GET_DEVICE_ID reply (a 16-bit big-endian length that counts itself,
// then the ID). The text, the model name found in it and the name cut to
// the daemon's 128-byte record are checked to stay within what was received
// and to stay UTF-8.
#include <cstdint>
#include <cstring>
#include <string>

#include "DeviceId.h"
#include "FuzzSupport.h"

namespace {

constexpr size_t kRecordModelSize = 128;  // thdata::model

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t announced = AnnouncedDeviceIdLength(data, size);
    if (size < 2 && announced != 0) fuzzsupport::Fail("length read from fewer than two bytes");

    const auto text = DeviceIdText(data, size);
    if (text) {
        if (announced < 3) fuzzsupport::Fail("text under a length below 3");
        if (text->size() + 2 > size || text->size() + 2 > announced) fuzzsupport::Fail("text beyond the reply");
        if (std::memcmp(text->data(), data + 2, text->size()) != 0) fuzzsupport::Fail("text differs from the reply");
        if (!IsValidUtf8(*text)) fuzzsupport::Fail("text that is not UTF-8");
    }

    // The model, from the checked text as the daemon does, and from the raw
    // bytes too (the parser must not rely on the UTF-8 check before it).
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const struct {
        const std::string* id;
        bool utf8;
    } sources[] = {{text ? &*text : nullptr, true}, {&raw, false}};
    for (const auto& [id, utf8] : sources) {
        if (id == nullptr) continue;
        const auto model = ModelFromDeviceId(*id);
        if (!model) continue;
        if (model->size() > id->size()) fuzzsupport::Fail("model longer than the ID");
        const std::string cut = CutUtf8(*model, kRecordModelSize - 1);
        if (cut.size() > kRecordModelSize - 1) fuzzsupport::Fail("cut model does not fit the record");
        if (model->compare(0, cut.size(), cut) != 0) fuzzsupport::Fail("cut model is not a prefix");
        if (utf8 && !IsValidUtf8(cut)) fuzzsupport::Fail("cut splits a character");
        char record[kRecordModelSize] = {};
        std::memcpy(record, cut.c_str(), cut.size() + 1);
    }
    return 0;
}
