// The backend's handling of the filter's command stream (StreamCopier with
// the shared packet-header reader). The input's first byte sets how the
// input arrives (the size of each read, reads interrupted by signals, an
// input that fails at its end), the second when the job is cancelled and
// when the printer stops taking data; the rest is the command stream.
//
// Whatever the stream holds, what reaches the printer must be the input's
// first bytesSent bytes followed by `padding` zero bytes, and a complete
// copy must be the whole input.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "StreamCopier.h"

namespace {

constexpr size_t kReadSizes[] = {1, 7, 31, 32, 33, 1000, 65536, backend::StreamCopier::kBlockSize};
constexpr int kNever = 15;

class Source : public backend::ByteSource {
public:
    Source(const uint8_t* data, size_t size, uint8_t how)
        : data_(data), left_(size), readSize_(kReadSizes[how & 7]), interrupts_((how & 8) != 0),
          failsAtEnd_((how & 16) != 0) {}

    long Read(uint8_t* buffer, size_t capacity) override {
        if (interrupts_ && (interrupted_ = !interrupted_)) return kInterrupted;
        if (left_ == 0) return failsAtEnd_ ? -1 : 0;
        const size_t n = std::min({capacity, readSize_, left_});
        std::memcpy(buffer, data_, n);
        data_ += n;
        left_ -= n;
        return static_cast<long>(n);
    }

private:
    const uint8_t* data_;
    size_t left_;
    size_t readSize_;
    bool interrupts_;
    bool failsAtEnd_;
    bool interrupted_ = false;
};

bool AllZero(const uint8_t* data, size_t size) {
    static const uint8_t zeros[64 * 1024] = {};
    for (size_t done = 0; done < size; done += sizeof zeros) {
        if (std::memcmp(data + done, zeros, std::min(sizeof zeros, size - done)) != 0) return false;
    }
    return true;
}

// Notes how far what arrives agrees with the input and where its last
// non-zero byte is; the run is judged against the copier's counts after it.
class Sink : public backend::ByteSink {
public:
    Sink(const uint8_t* input, size_t size, int failAfter, Result failure)
        : input_(input), size_(size), failAfter_(failAfter), failure_(failure) {}

    Result Write(const uint8_t* data, size_t size) override {
        if (data == nullptr || size == 0) fuzzsupport::Fail("empty write");
        if (failAfter_ != kNever && writes_++ >= failAfter_) return failure_;
        if (!diverged_) {
            const size_t overlap = std::min<uint64_t>(size, size_ - std::min<uint64_t>(total_, size_));
            size_t same = 0;
            while (same < overlap && data[same] == input_[total_ + same]) ++same;
            matched_ += same;
            diverged_ = same < size;
        }
        // Padding may be up to 100 MB for one packet: all-zero blocks are
        // recognised at memcmp's speed.
        if (!AllZero(data, size)) {
            size_t last = size;
            while (last > 0 && data[last - 1] == 0) --last;
            nonZeroEnd_ = total_ + last;
        }
        total_ += size;
        return Result::kSent;
    }

    uint64_t total_ = 0;
    uint64_t matched_ = 0;     // leading bytes equal to the input's
    uint64_t nonZeroEnd_ = 0;  // just past the last non-zero byte

private:
    const uint8_t* input_;
    size_t size_;
    int failAfter_;
    Result failure_;
    int writes_ = 0;
    bool diverged_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t how = data[0];
    const int cancelAfter = data[1] & 0x0F;
    const int failAfter = data[1] >> 4;
    data += 2;
    size -= 2;

    Source source(data, size, how);
    Sink sink(data, size, failAfter,
              (how & 32) != 0 ? backend::ByteSink::Result::kPrinterGone : backend::ByteSink::Result::kFailed);
    int asked = 0;
    int lastPrint = 0;
    backend::StreamCopier copier(
        source, sink, [&] { return cancelAfter != kNever && asked++ >= cancelAfter; },
        [&](int print) {
            if (print != lastPrint + 1) fuzzsupport::Fail("prints not counted one by one");
            lastPrint = print;
        });
    const backend::CopyResult result = copier.Run();

    using Status = backend::CopyResult::Status;
    if (sink.total_ != result.bytesSent + result.padding) fuzzsupport::Fail("bytes sent and padding do not add up");
    if (sink.matched_ < result.bytesSent) fuzzsupport::Fail("what was sent is not the input's beginning");
    if (sink.nonZeroEnd_ > result.bytesSent) fuzzsupport::Fail("padding that is not zero");
    if (result.bytesSent > size) fuzzsupport::Fail("more input sent than there was");
    if (result.prints != lastPrint) fuzzsupport::Fail("print count");
    if (result.status == Status::kComplete && (result.bytesSent != size || result.padding != 0))
        fuzzsupport::Fail("a complete copy that is not the input");
    if (result.status == Status::kDamagedInput && result.problem.empty()) fuzzsupport::Fail("damage without a reason");
    return 0;
}
