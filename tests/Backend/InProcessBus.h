// A USB bus in the test's own process for the backend's logic: each slot is
// a simulated ZQ (the real printer model) behind the abstract USB classes,
// with the claim rules of the kernel (one holder per open device) and faults
// of the cable and the pipe that a test can switch on.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SimulatedPrinter.h"
#include "UsbDevice.h"

namespace backendtest {

struct Slot {
    explicit Slot(zqsim::PrinterState state) : printer(std::move(state)) {}

    zqsim::SimulatedPrinter printer;
    bool plugged = true;
    // The open device that holds the interface, or anything else a test puts
    // here to play another process holding it; null when free.
    const void* claimedBy = nullptr;

    // Faults of the bulk OUT pipe.
    uint64_t goneAfterBytes = UINT64_MAX;  // the cable is pulled once this many bytes went out
    bool writesTimeOut = false;            // every write times out having moved nothing

    uint64_t written = 0;              // bytes that reached the printer
    std::vector<uint32_t> writeSizes;  // size of each transfer that moved data
    std::function<void()> onWrite;     // called after each transfer that moved data
};

class InProcessBus : public usb::Watcher {
public:
    // Plugs in a new printer; the slot stays valid as long as the bus.
    Slot& Add(zqsim::PrinterState state = {});

    usb::Result Start(uint16_t, uint16_t, Arrived, Left) override { return usb::kSuccess; }
    void Run() override {}
    void Stop() override {}
    std::vector<std::shared_ptr<usb::Device>> Connected(uint16_t vendorId, uint16_t productId) override;

    int connectedCalls = 0;

private:
    std::deque<Slot> slots_;
};

}  // namespace backendtest
