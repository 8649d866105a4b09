// usb::Watcher, usb::Device and usb::Interface over libusb-1.0.
//
// Transfers use libusb's asynchronous API and wait for their completion on
// the calling thread, as libusb's own synchronous helpers do. Doing it here
// rather than through libusb_bulk_transfer() keeps apart the two ways a
// transfer can fail: one that could not be submitted (the call's Result) and
// one that was submitted and then ended badly (Transfer::status). Callers
// rely on that split: a printer that is gone before a read starts is told
// apart from a read that timed out or was cut off by the unplug.
#include "LibusbDevice.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace usb {
namespace {

Result FromLibusbError(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return kSuccess;
        case LIBUSB_ERROR_NO_DEVICE:
            return kNoDevice;
        case LIBUSB_ERROR_BUSY:
            return kBusy;
        case LIBUSB_ERROR_TIMEOUT:
            return kTimeout;
        case LIBUSB_ERROR_PIPE:
            return kStall;
        case LIBUSB_ERROR_OVERFLOW:
            return kOverflow;
        case LIBUSB_ERROR_INVALID_PARAM:
            return kBadArgument;
        default:
            return kError;
    }
}

Result FromTransferStatus(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return kSuccess;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return kTimeout;
        case LIBUSB_TRANSFER_STALL:
            return kStall;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return kNoDevice;
        case LIBUSB_TRANSFER_OVERFLOW:
            return kOverflow;
        default:  // LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_CANCELLED
            return kError;
    }
}

uint64_t DeviceId(libusb_device* device) {
    return (uint64_t(libusb_get_bus_number(device)) << 8) | libusb_get_device_address(device);
}

// The libusb context of one watcher, shared with every device it handed out
// so that libusb_exit() runs only after the last of them is gone.
class Context {
public:
    static std::shared_ptr<Context> Create() {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
        return std::shared_ptr<Context>(new Context(ctx));
    }
    ~Context() { libusb_exit(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    libusb_context* get() const { return ctx_; }

private:
    explicit Context(libusb_context* ctx) : ctx_(ctx) {}
    libusb_context* ctx_;
};

// Holds one reference to a libusb_device.
class DeviceRef {
public:
    DeviceRef() = default;
    explicit DeviceRef(libusb_device* device) : device_(device ? libusb_ref_device(device) : nullptr) {}
    ~DeviceRef() {
        if (device_) libusb_unref_device(device_);
    }
    DeviceRef(DeviceRef&& other) noexcept : device_(std::exchange(other.device_, nullptr)) {}
    DeviceRef& operator=(DeviceRef&& other) noexcept {
        std::swap(device_, other.device_);
        return *this;
    }
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;

    libusb_device* get() const { return device_; }

private:
    libusb_device* device_ = nullptr;
};

// The completion flag is written by whichever thread handles the event and
// read by the waiting one; libusb itself reads it under its own locks.
void LIBUSB_CALL MarkCompleted(libusb_transfer* transfer) {
    std::atomic_ref<int>(*static_cast<int*>(transfer->user_data)).store(1);
}

// Submits a filled-in transfer and waits for it on this thread. The result
// is the submission's; how the transfer ended goes into *out.
Result RunTransfer(libusb_context* ctx, libusb_transfer* transfer, Transfer* out) {
    int completed = 0;
    transfer->callback = MarkCompleted;
    transfer->user_data = &completed;
    const int submitted = libusb_submit_transfer(transfer);
    if (submitted != LIBUSB_SUCCESS) return FromLibusbError(submitted);

    std::atomic_ref<int> done(completed);
    bool cancelled = false;
    while (!done.load()) {
        const int r = libusb_handle_events_completed(ctx, &completed);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) {
            // Event handling itself failed: give the transfer up, and keep
            // handling events until libusb has finished with it, since its
            // memory (and the caller's buffer) is ours. An error that
            // persists must not turn this into a busy loop.
            if (!cancelled) libusb_cancel_transfer(transfer);
            cancelled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!transfer->dev_handle) {  // completed after the handle was closed
            transfer->status = LIBUSB_TRANSFER_NO_DEVICE;
            done.store(1);
        }
    }
    if (out) {
        out->status = FromTransferStatus(transfer->status);
        out->transferred = uint32_t(std::max(transfer->actual_length, 0));
    }
    return kSuccess;
}

struct TransferDeleter {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

// What a Device and the Interfaces it listed share: the libusb device and,
// while the device is open, its handle. `generation` counts the opens, so an
// interface claimed through an earlier handle knows that it no longer is.
struct DeviceCore {
    std::shared_ptr<Context> context;  // declared first: released last
    DeviceRef device;
    std::mutex mutex;
    libusb_device_handle* handle = nullptr;
    uint64_t generation = 0;

    DeviceCore(std::shared_ptr<Context> ctx, libusb_device* dev) : context(std::move(ctx)), device(dev) {}
    ~DeviceCore() {
        if (handle) libusb_close(handle);
    }

    // The open handle and its generation, or null.
    libusb_device_handle* Handle(uint64_t* openGeneration = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        if (openGeneration) *openGeneration = generation;
        return handle;
    }
};

// The printer function of one interface as its descriptors give it: the
// alternate setting that holds the bulk pair, and the pair itself.
struct FunctionInfo {
    uint8_t number = 0;
    uint8_t altSetting = 0;
    uint8_t bulkOut = 0, bulkIn = 0;  // endpoint addresses; 0 when missing
    uint16_t outPacket = 0, inPacket = 0;
};

class LibusbInterface : public Interface {
public:
    LibusbInterface(std::shared_ptr<DeviceCore> core, FunctionInfo info) : core_(std::move(core)), info_(info) {}

    ~LibusbInterface() override {
        if (ClaimedHandle()) Close();
    }

    Result Open() override {
        uint64_t generation = 0;
        libusb_device_handle* handle = core_->Handle(&generation);
        if (!handle) return kNotOpen;
        if (claimed_ && claimedGeneration_ == generation) return kSuccess;
        // The kernel's printer driver binds every printer interface. It is
        // detached explicitly, never with libusb's auto-detach: that one
        // gives the interface back to the driver on every release (the
        // kernel re-probes the printer each time), and on Linux its
        // disconnect-and-claim request reports success without claiming when
        // another process holds the interface, which would hide a busy
        // printer. Asked first, so a claim held elsewhere is left alone and
        // the claim below reports it as busy.
        const int active = libusb_kernel_driver_active(handle, info_.number);
        if (active == LIBUSB_ERROR_NO_DEVICE) return kNoDevice;
        if (active == 1) {
            const int detached = libusb_detach_kernel_driver(handle, info_.number);
            if (detached == LIBUSB_SUCCESS)
                detachedKernelDriver_ = true;
            else if (detached != LIBUSB_ERROR_NOT_FOUND)
                return FromLibusbError(detached);
        }
        int r = libusb_claim_interface(handle, info_.number);
        if (r != LIBUSB_SUCCESS) return FromLibusbError(r);
        if (info_.altSetting != 0) {
            r = libusb_set_interface_alt_setting(handle, info_.number, info_.altSetting);
            if (r != LIBUSB_SUCCESS) {
                libusb_release_interface(handle, info_.number);
                return FromLibusbError(r);
            }
        }
        claimed_ = true;
        claimedGeneration_ = generation;
        return kSuccess;
    }

    Result Close() override {
        libusb_device_handle* handle = ClaimedHandle();
        claimed_ = false;
        if (!handle) return kNotOpen;
        const int r = libusb_release_interface(handle, info_.number);
        return FromLibusbError(r);
    }

    bool DetachedKernelDriver() const override { return detachedKernelDriver_; }

    Result ReattachKernelDriver() override {
        libusb_device_handle* handle = core_->Handle();
        if (!handle) return kNotOpen;
        if (ClaimedHandle()) return kBusy;
        const int r = libusb_attach_kernel_driver(handle, info_.number);
        // "Not found": no kernel driver wanted the interface (none is
        // installed, or it is blacklisted). Nothing to give back then.
        if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_NOT_FOUND || r == LIBUSB_ERROR_NOT_SUPPORTED) {
            detachedKernelDriver_ = false;
            return kSuccess;
        }
        return FromLibusbError(r);
    }

    Result GetConfigurationValue(uint8_t* value) override {
        if (!value) return kBadArgument;
        libusb_device_handle* handle = core_->Handle();
        if (!handle) return kNotOpen;
        int configuration = 0;
        const int r = libusb_get_configuration(handle, &configuration);
        if (r != LIBUSB_SUCCESS) return FromLibusbError(r);
        *value = uint8_t(configuration);
        return kSuccess;
    }

    Result GetInterfaceNumber(uint8_t* number) override {
        if (!number) return kBadArgument;
        *number = info_.number;
        return kSuccess;
    }

    Result GetAlternateSetting(uint8_t* setting) override {
        if (!setting) return kBadArgument;
        *setting = info_.altSetting;
        return kSuccess;
    }

    Result WritePipe(uint8_t pipeRef, const void* data, uint32_t length, uint32_t timeoutMs,
                     Transfer* transfer) override {
        if (transfer) *transfer = {};
        if (pipeRef != 1) return kBadArgument;
        // libusb only reads from an OUT transfer's buffer.
        return Bulk(info_.bulkOut, const_cast<void*>(data), length, timeoutMs, transfer);
    }

    Result ReadPipe(uint8_t pipeRef, void* data, uint32_t length, uint32_t timeoutMs, Transfer* transfer) override {
        if (transfer) *transfer = {};
        if (pipeRef != 2) return kBadArgument;
        return Bulk(info_.bulkIn, data, length, timeoutMs, transfer);
    }

    uint32_t MaxPacketSize(uint8_t pipeRef) const override {
        if (pipeRef == 1 && info_.bulkOut) return info_.outPacket;
        if (pipeRef == 2 && info_.bulkIn) return info_.inPacket;
        return 0;
    }

    Result ClearHalt(uint8_t pipeRef) override {
        const uint8_t endpoint = pipeRef == 1 ? info_.bulkOut : pipeRef == 2 ? info_.bulkIn : 0;
        if (!endpoint) return kBadArgument;
        libusb_device_handle* handle = ClaimedHandle();
        if (!handle) return kNotOpen;
        return FromLibusbError(libusb_clear_halt(handle, endpoint));
    }

    Result Control(const ControlRequest& setup, void* data, uint16_t length, uint32_t timeoutMs,
                   Transfer* transfer) override {
        if (transfer) *transfer = {};
        if (length > 0 && !data) return kBadArgument;
        libusb_device_handle* handle = core_->Handle();
        if (!handle) return kNotOpen;

        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value, setup.index, length);
        const bool toHost = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
        if (!toHost && length > 0) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);

        TransferPtr t(libusb_alloc_transfer(0));
        if (!t) return kError;
        libusb_fill_control_transfer(t.get(), handle, buffer.data(), nullptr, nullptr, timeoutMs);
        Transfer done;
        const Result r = RunTransfer(core_->context->get(), t.get(), &done);
        if (r != kSuccess) return r;
        if (toHost && done.transferred > 0) {
            done.transferred = std::min<uint32_t>(done.transferred, length);
            std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, done.transferred);
        }
        if (transfer) *transfer = done;
        return kSuccess;
    }

private:
    // The handle if this interface is claimed on the device's current open.
    libusb_device_handle* ClaimedHandle() {
        uint64_t generation = 0;
        libusb_device_handle* handle = core_->Handle(&generation);
        return (claimed_ && handle && generation == claimedGeneration_) ? handle : nullptr;
    }

    Result Bulk(uint8_t endpoint, void* data, uint32_t length, uint32_t timeoutMs, Transfer* transfer) {
        if (!endpoint) return kBadArgument;
        if (length > uint32_t(INT_MAX) || (length > 0 && !data)) return kBadArgument;
        libusb_device_handle* handle = ClaimedHandle();
        if (!handle) return kNotOpen;

        TransferPtr t(libusb_alloc_transfer(0));
        if (!t) return kError;
        libusb_fill_bulk_transfer(t.get(), handle, endpoint, static_cast<unsigned char*>(data), int(length), nullptr,
                                  nullptr, timeoutMs);
        // A device knows that an OUT transfer has ended only from a packet
        // shorter than the maximum: one whose length is an exact multiple
        // gets a zero-length packet after it (libusb adds it only then).
        if ((endpoint & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT) t->flags |= LIBUSB_TRANSFER_ADD_ZERO_PACKET;
        return RunTransfer(core_->context->get(), t.get(), transfer);
    }

    std::shared_ptr<DeviceCore> core_;
    FunctionInfo info_;
    bool claimed_ = false;
    uint64_t claimedGeneration_ = 0;
    bool detachedKernelDriver_ = false;
};

// The alternate setting of an interface to use: the first with a bulk OUT
// and a bulk IN endpoint, preferring the bidirectional printer protocol
// (class 7, protocol 2) where a printer offers several; the first setting
// when none has the pair (such an interface's pipes do not exist).
FunctionInfo DescribeFunction(const libusb_interface& entry) {
    FunctionInfo best;
    int bestScore = -1;
    for (int a = 0; a < entry.num_altsetting; ++a) {
        const libusb_interface_descriptor& setting = entry.altsetting[a];
        FunctionInfo info;
        info.number = setting.bInterfaceNumber;
        info.altSetting = setting.bAlternateSetting;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
            const uint16_t packet = endpoint.wMaxPacketSize & 0x07FF;
            const bool in = (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
            uint8_t& address = in ? info.bulkIn : info.bulkOut;
            if (address) continue;  // the first of each direction
            address = endpoint.bEndpointAddress;
            (in ? info.inPacket : info.outPacket) = packet;
        }
        const bool pair = info.bulkOut && info.bulkIn;
        const bool printer = setting.bInterfaceClass == LIBUSB_CLASS_PRINTER && setting.bInterfaceProtocol == 2;
        const int score = (pair ? 2 : 0) + (pair && printer ? 1 : 0);
        if (score > bestScore) {
            best = info;
            bestScore = score;
        }
    }
    return best;
}

class LibusbDevice : public Device {
public:
    LibusbDevice(std::shared_ptr<Context> context, libusb_device* device)
        : core_(std::make_shared<DeviceCore>(std::move(context), device)), id_(DeviceId(device)) {}

    uint64_t Id() const override { return id_; }

    Result Open() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (core_->handle) return kSuccess;
        libusb_device_handle* handle = nullptr;
        const int r = libusb_open(core_->device.get(), &handle);
        if (r != LIBUSB_SUCCESS) return FromLibusbError(r);
        core_->handle = handle;
        ++core_->generation;
        return kSuccess;
    }

    Result Close() override {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->handle) return kNotOpen;
        // Closing the handle also gives up every interface claimed through it.
        libusb_close(core_->handle);
        core_->handle = nullptr;
        return kSuccess;
    }

    std::vector<std::unique_ptr<Interface>> Interfaces(Result* result) override {
        std::vector<std::unique_ptr<Interface>> interfaces;
        libusb_config_descriptor* config = nullptr;
        const int r = libusb_get_active_config_descriptor(core_->device.get(), &config);
        if (r != LIBUSB_SUCCESS) {
            if (result) *result = FromLibusbError(r);
            return interfaces;
        }
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& entry = config->interface[i];
            if (entry.num_altsetting < 1) continue;
            interfaces.push_back(std::make_unique<LibusbInterface>(core_, DescribeFunction(entry)));
        }
        libusb_free_config_descriptor(config);
        if (result) *result = kSuccess;
        return interfaces;
    }

private:
    std::shared_ptr<DeviceCore> core_;
    uint64_t id_;
};

bool Matches(libusb_device* device, uint16_t vendorId, uint16_t productId) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return false;
    return descriptor.idVendor == vendorId && descriptor.idProduct == productId;
}

class LibusbWatcher : public Watcher {
public:
    LibusbWatcher() : context_(Context::Create()) {}

    ~LibusbWatcher() override {
        if (registered_) libusb_hotplug_deregister_callback(context_->get(), hotplug_);
    }

    Result Start(uint16_t vendorId, uint16_t productId, Arrived arrived, Left left) override {
        if (!context_) return kError;
        if (registered_) return kBadArgument;
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return kError;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            arrived_ = std::move(arrived);
            left_ = std::move(left);
        }
        // With ENUMERATE libusb reports the devices present now from inside
        // this call; they are queued like every later notification.
        const int r = libusb_hotplug_register_callback(
            context_->get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_ENUMERATE, vendorId, productId, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbWatcher::OnHotplug, this,
            &hotplug_);
        if (r != LIBUSB_SUCCESS) return FromLibusbError(r);
        registered_ = true;
        return kSuccess;
    }

    void Run() override {
        if (!context_) return;
        while (!stopped_) {
            Deliver();
            if (stopped_) break;
            // The time limit only bounds how late a Stop() from a thread
            // that could not interrupt the handler is noticed.
            timeval limit{0, 250 * 1000};
            libusb_handle_events_timeout_completed(context_->get(), &limit, nullptr);
        }
    }

    void Stop() override {
        stopped_ = true;
        if (context_) libusb_interrupt_event_handler(context_->get());
    }

    std::vector<std::shared_ptr<Device>> Connected(uint16_t vendorId, uint16_t productId) override {
        std::vector<std::shared_ptr<Device>> devices;
        if (!context_) return devices;
        libusb_device** list = nullptr;
        const ssize_t count = libusb_get_device_list(context_->get(), &list);
        for (ssize_t i = 0; i < count; ++i) {
            if (Matches(list[i], vendorId, productId))
                devices.push_back(std::make_shared<LibusbDevice>(context_, list[i]));
        }
        if (list) libusb_free_device_list(list, 1);
        return devices;
    }

private:
    struct Event {
        bool arrived = false;
        DeviceRef device;  // when arrived
        uint64_t id = 0;
    };

    // Runs inside libusb's event handling, on whichever thread handles
    // events (possibly one waiting for its own transfer): only queue here.
    // Opening the device or transferring from inside would be refused or
    // deadlock, so the callbacks run later from Run().
    static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                     void* self) {
        auto* watcher = static_cast<LibusbWatcher*>(self);
        Event e;
        e.arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
        e.id = DeviceId(device);
        if (e.arrived) e.device = DeviceRef(device);
        // No wake-up needed: a Run() waiting while another thread handles
        // events returns as soon as that thread's round of events ends.
        std::lock_guard<std::mutex> lock(watcher->mutex_);
        watcher->queue_.push_back(std::move(e));
        return 0;  // stay registered
    }

    void Deliver() {
        for (;;) {
            Event e;
            Arrived arrived;
            Left left;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty() || stopped_) return;
                e = std::move(queue_.front());
                queue_.pop_front();
                arrived = arrived_;
                left = left_;
            }
            if (e.arrived) {
                if (arrived) arrived(std::make_shared<LibusbDevice>(context_, e.device.get()));
            } else if (left) {
                left(e.id);
            }
        }
    }

    std::shared_ptr<Context> context_;
    std::mutex mutex_;
    std::deque<Event> queue_;
    Arrived arrived_;
    Left left_;
    libusb_hotplug_callback_handle hotplug_{};
    bool registered_ = false;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<Watcher> CreateLibusbWatcher() { return std::make_unique<LibusbWatcher>(); }

}  // namespace usb
