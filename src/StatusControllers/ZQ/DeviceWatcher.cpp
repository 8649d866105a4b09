#include "DeviceWatcher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>

#include "ServiceLoop.h"

std::vector<thdata*> thDevData;
std::mutex m;

namespace {
// Wakes sleeping service threads when their printer is removed, so that a
// removal takes effect at once instead of after the current second.
std::mutex sleepMutex;
std::condition_variable sleepWake;
}  // namespace

void SleepOneCycle(thdata* record) {
    std::unique_lock<std::mutex> lock(sleepMutex);
    sleepWake.wait_for(lock, std::chrono::seconds(1), [record] { return record != nullptr && record->removed.load(); });
}

void DeviceAdded(std::shared_ptr<usb::Device> device) { dealWithDevice(std::move(device)); }

void dealWithDevice(std::shared_ptr<usb::Device> device) {
    if (device == nullptr) {
        std::printf("dealWithDevice: unable to create a device interface. ret = %08x, dev = %p\n", 0u,
                    static_cast<void*>(nullptr));
        return;
    }
    auto* record = new thdata;
    record->service = device->Id();
    record->device = std::move(device);
    // The record joins the list before its thread starts, so a removal that
    // comes at once still finds it.
    {
        std::lock_guard<std::mutex> lock(m);
        thDevData.push_back(record);
    }
    try {
        record->thread = std::thread(thread_function, record);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m);
        thDevData.erase(std::find(thDevData.begin(), thDevData.end(), record));
        delete record;
    }
}

void DeviceRemoved(uint64_t deviceId) {
    std::vector<thdata*> leaving;
    {
        std::lock_guard<std::mutex> lock(m);
        for (thdata* record : thDevData)
            if (record->service == deviceId) leaving.push_back(record);
    }
    for (thdata* record : leaving) {
        {
            std::lock_guard<std::mutex> lock(sleepMutex);
            record->removed = true;
        }
        sleepWake.notify_all();
        if (record->thread.joinable()) record->thread.join();
    }
    std::lock_guard<std::mutex> lock(m);
    for (thdata* record : leaving) {
        thDevData.erase(std::remove(thDevData.begin(), thDevData.end(), record), thDevData.end());
        record->device.reset();
        delete record;
    }
}
