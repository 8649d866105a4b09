// The copy of the command stream: byte for byte whatever the reads, a print
// counted when its CNTRL START has gone out, and the printer never left
// inside a packet, whether the job is cancelled, the input damaged or cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "BackendTestSupport.h"
#include "CommandStream.h"
#include "PrinterConnection.h"
#include "StreamCopier.h"
#include "UsbDevice.h"

namespace {

using backend::ByteSink;
using backend::CopyResult;
using backendtest::Bytes;

// Hands out the input in pieces of the sizes `split` chooses.
class SplitSource : public backend::ByteSource {
public:
    // The split function is given the number of bytes not yet handed out and returns the size it
    // wants for the next piece; Read caps that size further.
    SplitSource(Bytes data, std::function<size_t(size_t remaining)> split)
        : data_(std::move(data)), split_(std::move(split)) {}
    // Once the position has reached failAt_, every read returns -1. Otherwise a read copies the
    // smallest of the chosen size, the caller's capacity and what is left, so it returns 0 at the
    // end of the data. For example, 700-byte pieces over 1000 bytes give 700, then 300, then 0.
    long Read(uint8_t* buffer, size_t capacity) override {
        if (failAt_ && at_ >= *failAt_) return -1;
        const size_t n = std::min({split_(data_.size() - at_), capacity, data_.size() - at_});
        std::copy_n(data_.begin() + long(at_), n, buffer);
        at_ += n;
        return long(n);
    }
    // The offset from which reads fail. It is checked before a read, not inside it, so a piece
    // that starts below it is still delivered whole: with 5000-byte pieces and failAt_ 5000, the
    // first read returns 5000 bytes and the second fails.
    std::optional<size_t> failAt_;

private:
    Bytes data_;
    std::function<size_t(size_t)> split_;
    size_t at_ = 0;
};

// Keeps every byte written to it. writes counts only the writes that succeeded, and both the
// cancel predicates and failOnWrite read that count.
class RecordingSink : public ByteSink {
public:
    Result Write(const uint8_t* data, size_t size) override {
        // The comparison uses the count of successful writes, and a failed write does not raise
        // it. So failOnWrite 3 accepts three writes and then fails every later one. The default of
        // -1 never matches, because writes starts at 0.
        if (writes == failOnWrite) return failure;
        ++writes;
        received.insert(received.end(), data, data + size);
        return Result::kSent;
    }
    Bytes received;
    int writes = 0;
    int failOnWrite = -1;
    Result failure = Result::kPrinterGone;
};

// Three prints joined into one stream, so that print counting and packet boundaries are checked
// across more than one print.
Bytes ThreePrints() {
    return backendtest::Join(
        {backendtest::SmallPrint(4, 0), backendtest::SmallPrint(2, 50), backendtest::SmallPrint(3, 90)});
}

// The received bytes are whole packets, as the printer must see them.
void ExpectWholePackets(const Bytes& received) {
    // An empty error string from the parser is what counts as whole packets here.
    const zqstream::Stream parsed = zqstream::Parse(received.data(), received.size());
    EXPECT_EQ(parsed.error, "");
}

TEST(BackendStreamCopier, CopiesByteForByteAndCountsPrintsAsTheirStartGoesOut) {
    const Bytes stream = ThreePrints();
    // Where each CNTRL START ends: a print is reported exactly then.
    std::vector<size_t> startEnds;
    // The end of a packet is the start of the next one. So the loop stops one short of the last
    // start, and the name is taken from bytes 2 to 12 of each packet.
    const auto starts = backendtest::PacketStarts(stream);
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        if (std::string(stream.begin() + long(starts[i]) + 2, stream.begin() + long(starts[i]) + 13) == "CNTRL START")
            startEnds.push_back(starts[i + 1]);
    // Asserted rather than expected: the loop below indexes startEnds[0..2].
    ASSERT_EQ(startEnds.size(), 3u);

    // A fixed seed makes the random split the same on every run.
    std::mt19937 random(7);
    // Each split cuts the same stream differently, from one byte per read to the whole stream at
    // once. The last split matches the copier's own block size.
    const std::vector<std::pair<const char*, std::function<size_t(size_t)>>> splits = {
        {"whole", [](size_t r) { return r; }},
        {"one byte", [](size_t) { return size_t(1); }},
        {"31 bytes", [](size_t) { return size_t(31); }},
        {"random", [&random](size_t) { return size_t(random() % 5000 + 1); }},
        {"block size", [](size_t) { return backend::StreamCopier::kBlockSize; }},
    };
    for (const auto& [name, split] : splits) {
        SCOPED_TRACE(name);
        SplitSource source(stream, split);
        RecordingSink sink;
        // The callback records how many bytes the sink held when it was called. A report made too
        // early or too late then shows up as a wrong byte count.
        std::vector<std::pair<int, size_t>> reported;  // print number, bytes out when reported
        backend::StreamCopier copier(
            source, sink, [] { return false; }, [&](int print) { reported.emplace_back(print, sink.received.size()); });
        const CopyResult result = copier.Run();
        EXPECT_EQ(result.status, CopyResult::Status::kComplete) << result.problem;
        EXPECT_TRUE(sink.received == stream);
        EXPECT_EQ(result.prints, 3);
        EXPECT_EQ(result.bytesSent, stream.size());
        EXPECT_EQ(result.padding, 0u);
        ASSERT_EQ(reported.size(), 3u);
        // Prints are numbered from 1, and each report must come when exactly the bytes up to the
        // end of its CNTRL START packet have been written.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(reported[i], std::make_pair(int(i + 1), startEnds[i]));
    }
}

// Every way of stopping early leaves the printer at a packet boundary: the
// packet under way is completed from what was read, then with zeros.
TEST(BackendStreamCopier, StopsOnlyAtPacketBoundaries) {
    const Bytes stream = ThreePrints();
    const auto starts = backendtest::PacketStarts(stream);
    struct Case {
        const char* name;
        size_t cut;             // input available (the rest never comes)
        int cancelAfterWrites;  // -1: not cancelled
        CopyResult::Status status;
        bool reachesBoundary;  // the output ends at a packet boundary
    };
    // An offset 1032 bytes past the sixth packet's start, with everything after it withheld.
    const size_t insideYPlane = starts[5] + 32 + 1000;
    // A cancelAfterWrites of 0 makes the predicate true before the first write, because writes
    // starts at 0.
    const Case cases[] = {
        {"cancelled before anything", stream.size(), 0, CopyResult::Status::kCancelled, true},
        {"cancelled inside a plane", stream.size(), 6, CopyResult::Status::kCancelled, true},
        {"cancelled after many writes", stream.size(), 20, CopyResult::Status::kCancelled, true},
        {"input ends inside a plane", insideYPlane, -1, CopyResult::Status::kDamagedInput, true},
        {"input ends inside a header", starts[3] + 10, -1, CopyResult::Status::kDamagedInput, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small reads, so that a cancel finds a packet half sent.
        SplitSource source(Bytes(stream.begin(), stream.begin() + long(c.cut)), [](size_t) { return size_t(700); });
        RecordingSink sink;
        backend::StreamCopier copier(
            source, sink, [&] { return c.cancelAfterWrites >= 0 && sink.writes >= c.cancelAfterWrites; }, nullptr);
        const CopyResult result = copier.Run();
        EXPECT_EQ(result.status, c.status);
        ExpectWholePackets(sink.received);
        const size_t end = sink.received.size();
        // The output must end exactly at one of the stream's packet starts.
        EXPECT_NE(std::find(starts.begin(), starts.end(), end), starts.end()) << "ends at " << end;
        // What was sent is the input, then only zeros.
        EXPECT_EQ(result.bytesSent + result.padding, end);
        // The first bytesSent bytes must be the stream's own prefix, and everything after them
        // must be zeros.
        EXPECT_TRUE(std::equal(sink.received.begin(), sink.received.begin() + long(result.bytesSent), stream.begin()));
        EXPECT_TRUE(std::all_of(sink.received.begin() + long(result.bytesSent), sink.received.end(),
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(BackendStreamCopier, StopsBeforeAHeaderThatCannotBeOne) {
    const Bytes good = backendtest::SmallPrint();
    // Four headers that must be refused: 32 'x' bytes, a letter placed at byte 30, name bytes 2 to
    // 7 blanked, and a 0x01 byte at offset 9.
    Bytes lettersInLength = backendtest::Packet("CNTRL", "CUTTER", "00000120");
    lettersInLength[30] = 'A';
    Bytes blankName = backendtest::Packet("CNTRL", "START");
    std::fill(blankName.begin() + 2, blankName.begin() + 8, ' ');
    Bytes controlInParam = backendtest::Packet("IMAGE", "YPLANE", "x");
    controlInParam[9] = 0x01;
    for (const Bytes& bad : {Bytes(32, 'x'), lettersInLength, blankName, controlInParam}) {
        SCOPED_TRACE(std::string(bad.begin(), bad.begin() + 24));
        // The bad packet sits between two good prints. Only the first print may reach the sink and
        // be counted, and the reported problem must name the byte offset where the bad packet
        // begins.
        const Bytes stream = backendtest::Join({good, bad, good});
        SplitSource source(stream, [](size_t) { return size_t(1000); });
        RecordingSink sink;
        int prints = 0;
        backend::StreamCopier copier(
            source, sink, [] { return false; }, [&](int) { ++prints; });
        const CopyResult result = copier.Run();
        EXPECT_EQ(result.status, CopyResult::Status::kDamagedInput);
        EXPECT_NE(result.problem.find("byte " + std::to_string(good.size())), std::string::npos) << result.problem;
        EXPECT_TRUE(sink.received == good);
        EXPECT_EQ(prints, 1);
    }
}

TEST(BackendStreamCopier, PrinterFailuresAndUnreadableInputStopTheCopy) {
    const Bytes stream = ThreePrints();
    {
        SplitSource source(stream, [](size_t r) { return r; });
        RecordingSink sink;
        // Three writes succeed and the fourth fails with the default failure, kPrinterGone. The
        // copier has to report that as its own kPrinterGone.
        sink.failOnWrite = 3;
        backend::StreamCopier copier(
            source, sink, [] { return false; }, nullptr);
        EXPECT_EQ(copier.Run().status, CopyResult::Status::kPrinterGone);
    }
    {
        SplitSource source(stream, [](size_t r) { return r; });
        RecordingSink sink;
        // The very first write fails with kFailed. The copier has to report that as kWriteFailed,
        // not as a missing printer.
        sink.failOnWrite = 0;
        sink.failure = ByteSink::Result::kFailed;
        backend::StreamCopier copier(
            source, sink, [] { return false; }, nullptr);
        EXPECT_EQ(copier.Run().status, CopyResult::Status::kWriteFailed);
    }
    {
        // A read error inside a packet still completes that packet.
        SplitSource source(stream, [](size_t) { return size_t(5000); });
        // With 5000-byte pieces, the first read delivers 5000 bytes and the second fails. The test
        // requires padding above 0, so the copier must have filled the packet under way with
        // zeros.
        source.failAt_ = 5000;
        RecordingSink sink;
        backend::StreamCopier copier(
            source, sink, [] { return false; }, nullptr);
        const CopyResult result = copier.Run();
        EXPECT_EQ(result.status, CopyResult::Status::kUnreadableInput);
        ExpectWholePackets(sink.received);
        EXPECT_GT(result.padding, 0u);
    }
}

// The listed cases fit one rule. Below 512 bytes the whole remainder is sent; from 512 up, all but
// 256 bytes are sent, at most 65536. For example, 600 gives 344 and 65792 gives 65536.
TEST(BackendUsbSink, ChunksLikeTheDaemon) {
    struct Case {
        size_t remaining, chunk;
    };
    for (const Case c :
         {Case{1, 1}, Case{511, 511}, Case{512, 256}, Case{600, 344}, Case{65792, 65536}, Case{300000, 65536}})
        EXPECT_EQ(backend::WriteChunk(c.remaining), c.chunk) << c.remaining;
}

// A bulk OUT pipe whose transfers end as the test lists them: each entry is
// the status of one transfer and the share of it that got through.
class ScriptedPipe : public usb::Interface {
public:
    struct Step {
        usb::Result status;
        double share;
    };
    // Transfers beyond the script succeed in full.
    std::vector<Step> script;  // then every transfer succeeds
    Bytes received;
    std::vector<uint32_t> requested;

    usb::Result Open() override { return usb::kSuccess; }
    usb::Result Close() override { return usb::kSuccess; }
    usb::Result GetConfigurationValue(uint8_t*) override { return usb::kSuccess; }
    usb::Result GetInterfaceNumber(uint8_t*) override { return usb::kSuccess; }
    usb::Result ReadPipe(uint8_t, void*, uint32_t, uint32_t, usb::Transfer*) override { return usb::kError; }
    uint32_t MaxPacketSize(uint8_t) const override { return 512; }
    // Counts the halts cleared, and checks that they are always on pipe 1.
    usb::Result ClearHalt(uint8_t pipe) override {
        EXPECT_EQ(pipe, 1);
        ++haltsCleared;
        return usb::kSuccess;
    }
    int haltsCleared = 0;
    usb::Result Control(const usb::ControlRequest&, void*, uint16_t, uint32_t, usb::Transfer*) override {
        return usb::kError;
    }
    // Each call records the requested length. It reports the step's status with floor(length ×
    // share) bytes transferred, and appends exactly that prefix to received. The call itself
    // always returns kSuccess, so the outcome travels only in the transfer. For example, a share
    // of 0.25 of 65536 bytes transfers 16384.
    usb::Result WritePipe(uint8_t pipe, const void* data, uint32_t length, uint32_t, usb::Transfer* t) override {
        EXPECT_EQ(pipe, 1);
        requested.push_back(length);
        const Step step = calls_ < script.size() ? script[calls_] : Step{usb::kSuccess, 1.0};
        ++calls_;
        t->status = step.status;
        t->transferred = uint32_t(length * step.share);
        const auto* bytes = static_cast<const uint8_t*>(data);
        received.insert(received.end(), bytes, bytes + t->transferred);
        return usb::kSuccess;
    }

private:
    size_t calls_ = 0;
};

TEST(BackendUsbSink, GoesOnAfterTimeoutsAndHaltsUntilThePrinterStallsForGood) {
    Bytes data(100000);
    // A pattern of i*7 rather than a constant, so that a resumed transfer starting at the wrong
    // offset fails the prefix check.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    struct Case {
        const char* name;
        std::vector<ScriptedPipe::Step> script;
        ByteSink::Result result;
        int haltsCleared = 0;
    };
    // With stalledTransfers at 3, three timeouts in a row that move nothing must fail. Timeouts
    // that move some bytes must not. Two halts are cleared and the write goes on, while four halts
    // end in failure after three clears.
    const Case cases[] = {
        {"slow printer", {{usb::kTimeout, 0.5}, {usb::kTimeout, 0.0}, {usb::kTimeout, 0.25}}, ByteSink::Result::kSent},
        {"stalled", {{usb::kTimeout, 0.0}, {usb::kTimeout, 0.0}, {usb::kTimeout, 0.0}}, ByteSink::Result::kFailed},
        {"unplugged", {{usb::kSuccess, 1.0}, {usb::kNoDevice, 0.1}}, ByteSink::Result::kPrinterGone},
        {"a halt, cleared, and the rest", {{usb::kStall, 0.3}, {usb::kStall, 0.0}}, ByteSink::Result::kSent, 2},
        {"halted again and again", {{usb::kStall, 0.0}, {usb::kStall, 0.0}, {usb::kStall, 0.0}, {usb::kStall, 0.0}},
         ByteSink::Result::kFailed, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPipe pipe;
        pipe.script = c.script;
        backend::SinkLimits limits;
        limits.stalledTransfers = 3;
        backend::UsbSink sink(
            &pipe, [] { return false; }, limits);
        EXPECT_EQ(sink.Write(data.data(), data.size()), c.result);
        // Whatever got through is the data's beginning, nothing twice.
        EXPECT_TRUE(std::equal(pipe.received.begin(), pipe.received.end(), data.begin()));
        if (c.result == ByteSink::Result::kSent) {
            EXPECT_TRUE(pipe.received == data);
        }
        EXPECT_EQ(pipe.haltsCleared, c.haltsCleared);
    }
}

}  // namespace
