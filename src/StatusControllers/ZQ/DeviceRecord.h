// The daemon's record of one connected printer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "UsbDevice.h"

struct thdata {
    std::thread thread;          // the printer's service thread
    char model[128] = {};        // from the printer's IEEE 1284 device ID
    char serialNo[64] = {};      // as GetSerialNo returns it (spaces as "%20")
    std::atomic<bool> removed{false};  // set when the printer has gone; the thread then ends
    bool modelKnown = false;
    bool serialKnown = false;
    bool serialProblemReported = false;  // why the serial number is unusable was said
    bool queueReady = false;     // a print queue exists or has been created
    int32_t requests = 0;        // request flag word of the current pass
    bool served = false;         // the current pass wrote the information file
    uint64_t service = 0;        // identifies the printer on the bus while it is connected
    std::shared_ptr<usb::Device> device;
};
