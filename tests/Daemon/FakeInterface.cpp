#include "FakeInterface.h"

#include <algorithm>
#include <cstring>

namespace {
std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
}  // namespace

usb::Result FakeInterface::WritePipe(uint8_t pipeRef, const void* data, uint32_t length, uint32_t,
                                     usb::Transfer* t) {
    if (unstartable || pipeRef != 1) return usb::kError;
    writeChunks.push_back(length);
    readsAfterWrite = 0;
    if (failWrites) {
        t->status = usb::kTimeout;
        t->transferred = 0;
        return usb::kSuccess;
    }
    written_.append(static_cast<const char*>(data), length);
    // Header-only command packets: every 32 bytes make one.
    while (written_.size() >= 32) {
        const std::string key = Trim(written_.substr(2, 6)) + " " + Trim(written_.substr(8, 16));
        commands.push_back(Trim(key));
        written_.erase(0, 32);
        const auto reply = replies.find(Trim(key));
        pending_ = reply != replies.end() ? reply->second : std::string();
    }
    t->status = usb::kSuccess;
    t->transferred = length;
    return usb::kSuccess;
}

usb::Result FakeInterface::ReadPipe(uint8_t pipeRef, void* data, uint32_t length, uint32_t, usb::Transfer* t) {
    if (unstartable || pipeRef != 2) return usb::kError;
    readRequests.push_back(length);
    ++readsAfterWrite;
    // Like a real bulk pipe: whole packets while they fit (a short packet
    // ends the transfer); a packet larger than the room left overflows;
    // nothing at all and the read times out.
    size_t n = std::min<size_t>(length - length % maxPacket, pending_.size());
    t->status = n > 0 ? usb::kSuccess : usb::kTimeout;
    if (n < pending_.size() && n < length) {
        n = length;  // the room is filled from the packet that did not fit
        t->status = usb::kOverflow;
    }
    std::memcpy(data, pending_.data(), n);
    pending_.erase(0, n);
    t->transferred = static_cast<uint32_t>(n);
    return usb::kSuccess;
}
