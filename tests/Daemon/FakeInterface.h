// A printer interface in the test's own process: it records what the host
// writes and answers each command packet with the reply the test gave for
// it, the way a printer's bulk IN pipe delivers bytes: in packets, a read
// shorter than the next packet overflowing.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "UsbDevice.h"

// A reply as the printer sends it: 8-digit body length, then the body.
inline std::string Reply(const std::string& body) {
    char header[16];
    std::snprintf(header, sizeof header, "%08zu", body.size());
    return header + body;
}

class FakeInterface : public usb::Interface {
public:
    // Reply bytes for a command, keyed "NAME PARAM" (trailing spaces removed).
    std::map<std::string, std::string> replies;
    std::vector<std::string> commands;    // every command packet received, in order
    std::vector<uint32_t> writeChunks;    // sizes of the bulk writes
    std::vector<uint32_t> readRequests;   // sizes asked for by the bulk reads
    int readsAfterWrite = 0;              // reads since the last write
    uint32_t maxPacket = 512;             // bulk IN packet size
    bool failWrites = false;              // writes time out
    bool unstartable = false;             // no transfer can be started

    usb::Result Open() override { return usb::kSuccess; }
    usb::Result Close() override { return usb::kSuccess; }
    usb::Result GetConfigurationValue(uint8_t* value) override {
        *value = 1;
        return usb::kSuccess;
    }
    usb::Result GetInterfaceNumber(uint8_t* number) override {
        *number = 0;
        return usb::kSuccess;
    }
    usb::Result WritePipe(uint8_t pipeRef, const void* data, uint32_t length, uint32_t, usb::Transfer* t) override;
    usb::Result ReadPipe(uint8_t pipeRef, void* data, uint32_t length, uint32_t, usb::Transfer* t) override;
    uint32_t MaxPacketSize(uint8_t) const override { return maxPacket; }
    usb::Result ClearHalt(uint8_t) override { return usb::kSuccess; }
    usb::Result Control(const usb::ControlRequest&, void*, uint16_t, uint32_t, usb::Transfer* t) override {
        t->status = usb::kStall;
        return usb::kSuccess;
    }

private:
    std::string written_;  // bytes not yet taken as a packet
    std::string pending_;  // reply bytes not yet read
};
