// A tiny libusb client for the tests of zqsim, in two modes.
//
//   zq_list_printers [--device-id]
// lists the ZQ printers that the USB layer sees, one line each ("printer
// BUS-ADDRESS"), followed with --device-id by the device ID each reports;
// exits with their number, or 100 when a printer could not be asked.
//
//   zq_list_printers --watch COMMAND
// watches as the daemon does: prints "arrived BUS-ADDRESS" for the printers
// present, then runs COMMAND (with sh -c) and prints every arrival and
// removal ("left BUS-ADDRESS") until it has seen one of each after COMMAND
// started; exits 0 then, 1 if they did not come in time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "LibusbDevice.h"
#include "UsbIds.h"

namespace {

std::string Name(uint64_t id) {
    char name[16];
    std::snprintf(name, sizeof name, "%03u-%03u", unsigned(id >> 8), unsigned(id & 0xFF));
    return name;
}

// The printer's IEEE 1284 device ID, asked for as the daemon does.
bool ReadDeviceId(usb::Device& device, std::string& id) {
    if (device.Open() != usb::kSuccess) return false;
    usb::Result listed = usb::kError;
    auto interfaces = device.Interfaces(&listed);
    bool ok = false;
    if (listed == usb::kSuccess && !interfaces.empty() && interfaces[0]->Open() == usb::kSuccess) {
        uint8_t configuration = 0, number = 0;
        unsigned char buffer[256] = {};
        usb::Transfer transfer;
        if (interfaces[0]->GetConfigurationValue(&configuration) == usb::kSuccess &&
            interfaces[0]->GetInterfaceNumber(&number) == usb::kSuccess) {
            const usb::ControlRequest request{0xA1, 0, uint16_t(configuration - 1), uint16_t(number << 8)};
            ok = interfaces[0]->Control(request, buffer, sizeof buffer, 5000, &transfer) == usb::kSuccess &&
                 transfer.status == usb::kSuccess && transfer.transferred >= 2;
        }
        if (ok) id.assign(reinterpret_cast<char*>(buffer) + 2, transfer.transferred - 2);
        interfaces[0]->Close();
    }
    device.Close();
    return ok;
}

int List(bool withId) {
    auto watcher = usb::CreateLibusbWatcher();
    const auto printers = watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ);
    for (const auto& printer : printers) {
        std::printf("printer %s\n", Name(printer->Id()).c_str());
        if (!withId) continue;
        std::string id;
        if (!ReadDeviceId(*printer, id)) return 100;
        std::printf("id %s\n", id.c_str());
    }
    return int(printers.size());
}

int Watch(const std::string& command) {
    auto watcher = usb::CreateLibusbWatcher();
    const size_t present = watcher->Connected(UsbIds::kVendorId, UsbIds::kProductIdZQ).size();
    std::mutex mutex;
    size_t arrivals = 0, removals = 0;
    bool started = false, done = false;
    std::thread runner;
    const auto check = [&] {  // with mutex held
        if (!started && arrivals == present) {
            started = true;
            runner = std::thread([command] {
                std::fflush(stdout);
                // Its outcome shows in what the command prints.
                if (std::system(command.c_str()) != 0) std::fflush(stdout);
            });
        } else if (started && arrivals > present && removals > 0 && !done) {
            done = true;
            watcher->Stop();
        }
    };
    const usb::Result r = watcher->Start(
        UsbIds::kVendorId, UsbIds::kProductIdZQ,
        [&](std::shared_ptr<usb::Device> device) {
            std::lock_guard<std::mutex> lock(mutex);
            std::printf("arrived %s\n", Name(device->Id()).c_str());
            ++arrivals;
            check();
        },
        [&](uint64_t id) {
            std::lock_guard<std::mutex> lock(mutex);
            std::printf("left %s\n", Name(id).c_str());
            ++removals;
            check();
        });
    if (r != usb::kSuccess) return 1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        check();  // no printers at all
    }
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(15));
        watcher->Stop();
    });
    timer.detach();
    watcher->Run();
    std::lock_guard<std::mutex> lock(mutex);
    if (runner.joinable()) runner.join();
    std::fflush(stdout);
    // The timer may still hold the watcher: leave without destroying it.
    std::_Exit(done ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--watch") == 0) return Watch(argv[2]);
    return List(argc > 1 && std::strcmp(argv[1], "--device-id") == 0);
}
