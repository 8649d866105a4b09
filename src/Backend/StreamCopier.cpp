/*
 * Copies the command stream from source to sink, following its packets. Run reads blocks, gathers
 * and checks each 32-byte header, even one split across reads, and passes header and payload bytes
 * to SendPacketBytes, which checks for cancellation and counts prints. When the copy stops early,
 * FinishPacket completes a packet already begun, first with input in hand, then with zeros.
 * headerFill_, packetLeft_ and midPacket_ keep the position across reads and across repeated Run
 * calls.
 */
#include "StreamCopier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace backend {

namespace {
constexpr size_t kZeroChunk = 64 * 1024;
}  // namespace

StreamCopier::StreamCopier(ByteSource& source, ByteSink& sink, std::function<bool()> cancelled,
                           std::function<void(int)> printSent)
    : source_(source), sink_(sink), cancelled_(std::move(cancelled)), printSent_(std::move(printSent)) {}

bool StreamCopier::Send(const uint8_t* data, size_t size, CopyResult& result) {
    // Only kSent lets the copy go on; any other result sets the status, and callers keep that
    // status rather than overwriting it.
    switch (sink_.Write(data, size)) {
        case ByteSink::Result::kSent:
            return true;
        case ByteSink::Result::kPrinterGone:
            result.status = CopyResult::Status::kPrinterGone;
            return false;
        case ByteSink::Result::kFailed:
            result.status = CopyResult::Status::kWriteFailed;
            return false;
    }
    return false;
}

void StreamCopier::FinishPacket(const uint8_t* available, size_t size, CopyResult& result) {
    if (!midPacket_) return;  // nothing of it went out: the printer is at a boundary
    // Input in hand is used first, up to the packet's end: with 100 bytes of the packet left and
    // 40 available, 40 come from the input and 60 zeros follow.
    const size_t fromInput = static_cast<size_t>(std::min<uint64_t>(size, packetLeft_));
    if (fromInput > 0) {
        if (!Send(available, fromInput, result)) return;
        result.bytesSent += fromInput;
        packetLeft_ -= fromInput;
    }
    static const uint8_t zeros[kZeroChunk] = {};
    // Zeros go out at most 64 KiB per write, from one shared buffer; a failed write returns early
    // and leaves midPacket_ set.
    while (packetLeft_ > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(packetLeft_, kZeroChunk));
        if (!Send(zeros, n, result)) return;
        result.padding += n;
        packetLeft_ -= n;
    }
    midPacket_ = false;
}

StreamCopier::Step StreamCopier::SendPacketBytes(const uint8_t* data, size_t size, CopyResult& result) {
    // Cancellation is checked before each write, and the bytes about to be sent are the first used
    // to finish the packet.
    if (cancelled_()) {
        FinishPacket(data, size, result);
        if (result.status == CopyResult::Status::kComplete) result.status = CopyResult::Status::kCancelled;
        return Step::kStop;
    }
    if (!Send(data, size, result)) return Step::kStop;
    result.bytesSent += size;
    packetLeft_ -= size;
    midPacket_ = packetLeft_ > 0;
    // A START packet counts as a print only once its last byte has gone out, however its bytes
    // were split across reads.
    if (packetLeft_ == 0 && packetIsStart_) {
        ++prints_;
        if (printSent_) printSent_(prints_);
    }
    return Step::kContinue;
}

CopyResult StreamCopier::Run() {
    CopyResult result;
    block_.resize(kBlockSize);
    for (;;) {
        if (cancelled_()) {
            // No bytes are in hand here, so a packet already begun is finished with zeros alone.
            FinishPacket(nullptr, 0, result);
            if (result.status == CopyResult::Status::kComplete) result.status = CopyResult::Status::kCancelled;
            break;
        }
        const long n = source_.Read(block_.data(), block_.size());
        // A signal ended the read; going round the loop checks the cancel flag before reading
        // again.
        if (n == ByteSource::kInterrupted) continue;
        if (n < 0) {
            result.problem = "the input could not be read";
            FinishPacket(nullptr, 0, result);
            if (result.status == CopyResult::Status::kComplete) result.status = CopyResult::Status::kUnreadableInput;
            break;
        }
        if (n == 0) {
            // A partial header was never sent, so the printer is at a boundary and nothing needs
            // padding.
            if (headerFill_ > 0) {
                result.problem =
                    "the input ends inside a packet header (" + std::to_string(headerFill_) + " of 32 bytes)";
                result.status = CopyResult::Status::kDamagedInput;
                headerFill_ = 0;
            } else if (midPacket_ || packetLeft_ > 0) {
                result.problem = "the input ends " + std::to_string(packetLeft_) + " bytes before the end of a packet";
                FinishPacket(nullptr, 0, result);
                if (result.status == CopyResult::Status::kComplete) result.status = CopyResult::Status::kDamagedInput;
            }
            break;
        }

        const uint8_t* p = block_.data();
        size_t left = static_cast<size_t>(n);
        bool stop = false;
        while (left > 0 && !stop) {
            if (packetLeft_ == 0) {
                // A header begins here: checked whole before any of it is sent.
                const uint8_t* header = p;
                // The header is gathered in header_ when an earlier read left part of it, or when
                // fewer than 32 bytes remain: 20 bytes at a block's end are kept, and 12 from the
                // next read complete it.
                if (headerFill_ > 0 || left < kPacketHeaderSize) {
                    const size_t take = std::min(kPacketHeaderSize - headerFill_, left);
                    std::memcpy(header_ + headerFill_, p, take);
                    headerFill_ += take;
                    p += take;
                    left -= take;
                    if (headerFill_ < kPacketHeaderSize) break;  // the rest comes with the next read
                    header = header_;
                }
                PacketHeader parsed;
                if (std::string why = CheckPacketHeader(header, &parsed); !why.empty()) {
                    result.problem = "byte " + std::to_string(offset_) + " is not a packet header: " + why;
                    result.status = CopyResult::Status::kDamagedInput;
                    return Finish(result);
                }
                // The hook runs after the header checks out but before any byte of it is sent, so
                // the printer has only whole packets.
                if (betweenPackets_) betweenPackets_();
                packetLeft_ = kPacketHeaderSize + parsed.payloadLength;
                packetIsStart_ = parsed.name == "CNTRL" && parsed.param == "START";
                offset_ += packetLeft_;
                // A gathered header's bytes are already consumed from the block, so it is sent
                // from header_ and the loop continues with the payload.
                if (header == header_) {
                    headerFill_ = 0;
                    stop = SendPacketBytes(header_, kPacketHeaderSize, result) == Step::kStop;
                    continue;
                }
            }
            // Never more than the packet's remainder, so a block holding several packets is split
            // at each boundary.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(packetLeft_, left));
            stop = SendPacketBytes(p, take, result) == Step::kStop;
            p += take;
            left -= take;
        }
        if (stop) break;
    }
    return Finish(result);
}

CopyResult StreamCopier::Finish(CopyResult& result) {
    // prints_ survives across Run calls, so a later copy reports the running total.
    result.prints = prints_;
    return result;
}

}  // namespace backend
