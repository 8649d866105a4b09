// The printers the daemon serves: one record and one service thread per
// connected printer, created on arrival and discarded on removal.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "DeviceRecord.h"
#include "UsbDevice.h"

// Every live record; guarded by m.
extern std::vector<thdata*> thDevData;
extern std::mutex m;

// A printer of the model arrived (also for those present at start).
void DeviceAdded(std::shared_ptr<usb::Device> device);
// A printer left: its thread writes the gone-away file and ends, then its
// record is discarded.
void DeviceRemoved(uint64_t deviceId);
void dealWithDevice(std::shared_ptr<usb::Device> device);

// Sleeps about one second, or less when the record is marked removed.
void SleepOneCycle(thdata* record);
