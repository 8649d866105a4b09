// The emulated USB bus over umockdev.
//
// libusb drives a device through its usbfs node with a handful of ioctls:
// it submits request blocks (URBs), polls for finished ones with
// REAPURBNDELAY, and discards those it gives up on (DISCARDURB) after a
// time-out. Each plugged-in printer's node gets a dynamic ioctl handler that
// plays the kernel's part for exactly these calls, with the printer function
// standing in for the hardware. The handler never blocks: a read with no
// data yet stays in `pending` and is retried whenever the host polls.
#include "EmulatedUsbBus.h"

// clang-format off
#include <linux/ioctl.h>  // must come before usbdevice_fs.h
#include <linux/usbdevice_fs.h>
// clang-format on
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "SimulatedPrinter.h"

namespace zqsim {

struct EmulatedDevice;

namespace {

constexpr uint8_t kBusNumber = 1;
constexpr uint8_t kFirstAddress = 2;  // 1 is the root hub on a real bus
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kInterfaceNumber = 0;
constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kBulkIn = 0x82;

// Printer class request GET_DEVICE_ID: class, interface recipient, to host.
constexpr uint8_t kGetDeviceIdType = 0xA1;
constexpr uint8_t kGetDeviceId = 0;

// What the emulated usbfs says it can do: what a current kernel on a
// scatter-gather host controller says, so that libusb sends every bulk
// transfer as one request, and lets the host reap what an unplug cut off.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// Device, configuration, interface and endpoint descriptors, as the
// kernel's sysfs "descriptors" attribute holds them.
std::vector<uint8_t> Descriptors(UsbIdentity identity) {
    const auto lo = [](uint16_t v) { return uint8_t(v & 0xFF); };
    const auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    const uint16_t maxPacket = 512;  // high speed bulk
    return {
        // device: USB 2.0, class per interface, 64-byte control packets,
        // release 1.00, no strings, one configuration
        18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64, lo(identity.vendorId), hi(identity.vendorId),
        lo(identity.productId), hi(identity.productId), 0x00, 0x01, 0, 0, 0, 1,
        // configuration: 32 bytes in all, one interface, self-powered, 100 mA
        9, 0x02, 32, 0, 1, kConfigurationValue, 0, 0xC0, 50,
        // interface: two endpoints, printer class, printer subclass, bidirectional
        9, 0x04, kInterfaceNumber, 0, 2, 0x07, 0x01, 0x02, 0,
        // endpoints: bulk OUT, then bulk IN
        7, 0x05, kBulkOut, 0x02, lo(maxPacket), hi(maxPacket), 0,
        7, 0x05, kBulkIn, 0x02, lo(maxPacket), hi(maxPacket), 0,
    };
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// A request block that the host submitted and has not reaped yet: the
// client (one open file of the node) it belongs to and our copy of it,
// which umockdev writes back to the host's memory when it is reaped.
class Urb {
public:
    Urb(UMockdevIoctlClient* client, UMockdevIoctlData* data)
        : client_(UMOCKDEV_IOCTL_CLIENT(g_object_ref(client))), data_(umockdev_ioctl_data_ref(data)) {}
    ~Urb() {
        if (data_) umockdev_ioctl_data_unref(data_);
        if (client_) g_object_unref(client_);
    }
    Urb(Urb&& other) noexcept
        : client_(std::exchange(other.client_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
    Urb& operator=(Urb&& other) noexcept {
        std::swap(client_, other.client_);
        std::swap(data_, other.data_);
        return *this;
    }
    Urb(const Urb&) = delete;
    Urb& operator=(const Urb&) = delete;

    usbdevfs_urb* get() const { return reinterpret_cast<usbdevfs_urb*>(data_->data); }
    uint8_t* buffer() const { return static_cast<uint8_t*>(get()->buffer); }
    UMockdevIoctlData* data() const { return data_; }
    UMockdevIoctlClient* client() const { return client_; }
    bool ClientConnected() const { return umockdev_ioctl_client_get_connected(client_); }

    void Finish(int status, int actualLength) const {
        get()->status = status;
        get()->actual_length = actualLength;
    }

private:
    UMockdevIoctlClient* client_;
    UMockdevIoctlData* data_;
};

// Devices that unplugged themselves on umockdev's thread. Their removal from
// the testbed is finished on a thread of the bus's own, so that umockdev's
// thread never waits for the bus's mutex.
struct RemovalQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<EmulatedDevice*> devices;
    bool stopping = false;

    void Push(EmulatedDevice* device) {
        std::lock_guard<std::mutex> lock(mutex);
        devices.push_back(device);
        wake.notify_one();
    }
};

}  // namespace

// One plugged-in period of a slot: its node, its handler and the requests
// in flight on it. Kept until the bus goes away, because the host may hold
// the node open long after the unplug, and must then keep getting ENODEV.
struct EmulatedDevice {
    RemovalQueue* removals = nullptr;
    uint8_t address = 0;
    std::string sysPath;  // /sys/devices/1-2
    UMockdevIoctlBase* handler = nullptr;
    gulong signal = 0;
    bool removed = false;  // gone from sysfs (guarded by the bus's mutex)

    std::mutex mutex;  // guards what follows, and every call of the function
    PrinterFunction* function = nullptr;
    bool gone = false;         // unplugged: requests fail with ENODEV
    std::deque<Urb> pending;   // reads waiting for data, in the order submitted
    std::deque<Urb> finished;  // done, waiting to be reaped by their client
    // The open file of the node that has claimed the interface (one
    // reference held), or null. As in the kernel's usbfs, a claim belongs to
    // one open file: any other (another process, or another handle of the
    // same one) is refused with EBUSY until the holder releases the
    // interface or closes the node.
    UMockdevIoctlClient* claimedBy = nullptr;

    uint64_t Id() const { return (uint64_t(kBusNumber) << 8) | address; }
};

struct EmulatedUsbBus::Impl {
    struct Slot {
        PrinterFunction* function = nullptr;
        UsbIdentity identity;
        EmulatedDevice* device = nullptr;  // current or last plugged-in period
    };

    UMockdevTestbed* testbed = nullptr;
    mutable std::mutex mutex;  // slots, devices, the testbed
    std::vector<Slot> slots;
    std::vector<std::unique_ptr<EmulatedDevice>> devices;
    unsigned nextAddress = kFirstAddress;

    RemovalQueue removals;
    std::thread remover;

    ~Impl();
    EmulatedDevice* PlugIn(int slot);
    void RemoveFromTestbed(EmulatedDevice* device);
    void RemoverLoop();
};

namespace {

// --- the device's side of usbfs; all run on umockdev's thread with the
// --- device's mutex held

void ReleaseClaim(EmulatedDevice* device) {
    if (device->claimedBy) g_object_unref(device->claimedBy);
    device->claimedBy = nullptr;
}

// A client that closed the node has released its claim, as a process does
// by closing (or exiting) on a real kernel.
void DropVanishedClients(EmulatedDevice* device) {
    const auto vanished = [](const Urb& urb) { return !urb.ClientConnected(); };
    std::erase_if(device->pending, vanished);
    std::erase_if(device->finished, vanished);
    if (device->claimedBy && !umockdev_ioctl_client_get_connected(device->claimedBy)) ReleaseClaim(device);
}

// As a disconnect does: everything in flight ends, reaped with ESHUTDOWN
// (libusb reports "no device" for it); the rest fails with ENODEV.
// Returns false if the device was gone already.
bool MarkGone(EmulatedDevice* device) {
    if (device->gone) return false;
    device->gone = true;
    ReleaseClaim(device);
    for (Urb& urb : device->pending) {
        urb.Finish(-ESHUTDOWN, 0);
        device->finished.push_back(std::move(urb));
    }
    device->pending.clear();
    return true;
}

// Gives waiting reads whatever the printer has to say now, oldest first.
// Returns true if any read got data.
bool ServePendingReads(EmulatedDevice* device) {
    bool served = false;
    while (!device->pending.empty()) {
        Urb& urb = device->pending.front();
        const int capacity = urb.get()->buffer_length;
        size_t sent = 0;
        if (capacity > 0) {
            sent = device->function->SendToHost(urb.buffer(), size_t(capacity));
            if (sent == 0) break;
        }
        urb.Finish(0, int(std::min(sent, size_t(capacity))));
        device->finished.push_back(std::move(urb));
        device->pending.pop_front();
        served = true;
    }
    return served;
}

void SubmitControl(EmulatedDevice* device, Urb urb) {
    usbdevfs_urb* u = urb.get();
    if (u->buffer_length < 8) {
        urb.Finish(-EPIPE, 0);
        device->finished.push_back(std::move(urb));
        return;
    }
    const uint8_t* setup = urb.buffer();
    const uint8_t requestType = setup[0], request = setup[1];
    const uint16_t value = uint16_t(setup[2] | setup[3] << 8);
    const uint16_t index = uint16_t(setup[4] | setup[5] << 8);
    const uint16_t length = uint16_t(setup[6] | setup[7] << 8);
    // GET_DEVICE_ID names the configuration by its index (value - 1) and the
    // interface in the high byte of wIndex, its alternate setting in the low.
    const bool deviceId = requestType == kGetDeviceIdType && request == kGetDeviceId &&
                          value == kConfigurationValue - 1 && index == (kInterfaceNumber << 8);
    if (!deviceId) {
        urb.Finish(-EPIPE, 0);  // a stall
        device->finished.push_back(std::move(urb));
        return;
    }
    const std::vector<uint8_t> reply = device->function->DeviceIdReply();
    const size_t room = std::min<size_t>(length, size_t(u->buffer_length - 8));
    const size_t n = std::min(reply.size(), room);
    std::memcpy(urb.buffer() + 8, reply.data(), n);
    urb.Finish(0, int(n));
    device->finished.push_back(std::move(urb));
}

// Returns the errno to fail the request with, or 0.
int Submit(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!data) return EFAULT;
    Urb urb(client, data);
    umockdev_ioctl_data_unref(data);
    usbdevfs_urb* u = urb.get();
    if (u->buffer_length < 0) return EINVAL;
    if (u->buffer_length > 0) {
        // Replaces u->buffer by our copy of the host's buffer.
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urb.data(), G_STRUCT_OFFSET(usbdevfs_urb, buffer), u->buffer_length, nullptr);
        if (!buffer) return EFAULT;
        umockdev_ioctl_data_unref(buffer);
    }

    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        SubmitControl(device, std::move(urb));
        return 0;
    }
    if (u->type != USBDEVFS_URB_TYPE_BULK && u->type != USBDEVFS_URB_TYPE_INTERRUPT) return EINVAL;
    if (u->endpoint == kBulkOut) {
        if (u->buffer_length > 0) device->function->ReceiveFromHost(urb.buffer(), size_t(u->buffer_length));
        urb.Finish(0, u->buffer_length);
        device->finished.push_back(std::move(urb));
        return 0;
    }
    if (u->endpoint == kBulkIn) {
        device->pending.push_back(std::move(urb));
        ServePendingReads(device);
        return 0;
    }
    return ENOENT;  // no such endpoint
}

void Reap(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto mine = std::find_if(device->finished.begin(), device->finished.end(),
                                   [client](const Urb& urb) { return urb.client() == client; });
    if (mine == device->finished.end()) {
        umockdev_ioctl_client_complete(client, -1, device->gone ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (!pointer) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The host's pointer now names the reaped request; umockdev copies the
    // request and its buffer back when the call completes.
    umockdev_ioctl_data_set_ptr(pointer, 0, mine->data());
    umockdev_ioctl_data_unref(pointer);
    device->finished.erase(mine);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void Discard(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The argument is the host's address of the request block itself.
    const gulong address = *reinterpret_cast<const gulong*>(arg->data);
    const auto it = std::find_if(device->pending.begin(), device->pending.end(), [&](const Urb& urb) {
        return urb.client() == client && urb.data()->client_addr == address;
    });
    if (it == device->pending.end()) {  // finished already (or never ours)
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    it->Finish(-ENOENT, 0);  // cancelled
    device->finished.push_back(std::move(*it));
    device->pending.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Claims the interface for the client: 0, or the errno the kernel gives
// (EBUSY while another open file holds it).
int ClaimFor(EmulatedDevice* device, UMockdevIoctlClient* client) {
    if (device->claimedBy == client) return 0;
    if (device->claimedBy) return EBUSY;
    device->claimedBy = UMOCKDEV_IOCTL_CLIENT(g_object_ref(client));
    return 0;
}

void Complete(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// CLAIMINTERFACE and RELEASEINTERFACE: the argument is one interface number.
void InterfaceRequest(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool claim) {
    UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
    const bool ours = number && *reinterpret_cast<unsigned int*>(number->data) == kInterfaceNumber;
    if (number) umockdev_ioctl_data_unref(number);
    if (!ours) {
        Complete(client, EINVAL);
    } else if (claim) {
        Complete(client, ClaimFor(device, client));
    } else if (device->claimedBy != client) {
        Complete(client, EINVAL);  // only the holder can release
    } else {
        ReleaseClaim(device);
        Complete(client, 0);
    }
}

// A claim that would first detach a kernel driver (there is none here).
void DisconnectClaim(EmulatedDevice* device, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* claim = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
    const bool ours =
        claim && reinterpret_cast<usbdevfs_disconnect_claim*>(claim->data)->interface == kInterfaceNumber;
    if (claim) umockdev_ioctl_data_unref(claim);
    Complete(client, ours ? ClaimFor(device, client) : EINVAL);
}

void Capabilities(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
    if (!caps) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
    umockdev_ioctl_data_unref(caps);
    umockdev_ioctl_client_complete(client, 0, 0);
}

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* device = static_cast<EmulatedDevice*>(user);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    bool unplugged = false;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        DropVanishedClients(device);
        const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
        if (device->gone && !reap) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        bool movedData = false;
        switch (request) {
            case USBDEVFS_GET_CAPABILITIES:
                Capabilities(client, arg);
                break;
            case USBDEVFS_CLAIMINTERFACE:
            case USBDEVFS_RELEASEINTERFACE:
                InterfaceRequest(device, client, arg, request == USBDEVFS_CLAIMINTERFACE);
                break;
            case USBDEVFS_DISCONNECT_CLAIM:  // claim, detaching a kernel driver (there is none)
                DisconnectClaim(device, client, arg);
                break;
            case USBDEVFS_SETINTERFACE:
            case USBDEVFS_SETCONFIGURATION:
            case USBDEVFS_CLEAR_HALT:
            case USBDEVFS_RESETEP:
            case USBDEVFS_RESET:
                umockdev_ioctl_client_complete(client, 0, 0);
                break;
            case USBDEVFS_GETDRIVER:
            case USBDEVFS_IOCTL:  // no kernel driver is bound to hand the interface back to
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                break;
            case USBDEVFS_SUBMITURB: {
                const int error = Submit(device, client, arg);
                umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
                movedData = error == 0;
                break;
            }
            case USBDEVFS_REAPURB:  // never blocks here; libusb only polls
            case USBDEVFS_REAPURBNDELAY:
                movedData = !device->gone && ServePendingReads(device);
                Reap(device, client, arg);
                break;
            case USBDEVFS_DISCARDURB:
                Discard(device, client, arg);
                break;
            default:
                umockdev_ioctl_client_complete(client, -1, ENOTTY);
                break;
        }
        if (movedData && device->function->WantsUnplug()) unplugged = MarkGone(device);
    }
    if (unplugged) device->removals->Push(device);
    return TRUE;
}

}  // namespace

EmulatedDevice* EmulatedUsbBus::Impl::PlugIn(int slot) {
    Slot& s = slots[size_t(slot)];
    if (nextAddress > 127) return nullptr;  // a bus has 127 addresses; plenty for any test
    auto device = std::make_unique<EmulatedDevice>();
    device->removals = &removals;
    device->address = uint8_t(nextAddress++);
    device->function = s.function;
    char node[64], sys[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", kBusNumber, device->address);
    std::snprintf(sys, sizeof sys, "/sys/devices/%u-%u", kBusNumber, device->address);
    device->sysPath = sys;

    // The handler must be in place before the device appears: libusb may
    // open it as soon as it learns of it.
    device->handler = umockdev_ioctl_base_new();
    device->signal = g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(&OnIoctl), device.get());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node, device->handler, &error)) {
        std::fprintf(stderr, "emulated USB: cannot attach %s: %s\n", node, error ? error->message : "?");
        g_clear_error(&error);
        g_signal_handler_disconnect(device->handler, device->signal);
        g_object_unref(device->handler);
        return nullptr;
    }

    // Everything libusb reads from sysfs and udev to find and open a device.
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: /devices/%u-%u\n"
                  "N: bus/usb/%03u/%03u\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DRIVER=usb\n"
                  "E: DEVNAME=%s\n"
                  "E: BUSNUM=%03u\n"
                  "E: DEVNUM=%03u\n"
                  "E: PRODUCT=%x/%x/100\n"
                  "A: idVendor=%04x\\n\n"
                  "A: idProduct=%04x\\n\n"
                  "A: busnum=%u\\n\n"
                  "A: devnum=%u\\n\n"
                  "A: speed=480\\n\n"
                  "A: bConfigurationValue=%u\\n\n"
                  "A: bNumConfigurations=1\\n\n"
                  "A: bDeviceClass=00\\n\n"
                  "H: descriptors=%s\n",
                  kBusNumber, device->address, kBusNumber, device->address, node, kBusNumber, device->address,
                  s.identity.vendorId, s.identity.productId, s.identity.vendorId, s.identity.productId, kBusNumber,
                  device->address, kConfigurationValue, Hex(Descriptors(s.identity)).c_str());
    if (!umockdev_testbed_add_from_string(testbed, record, &error)) {
        std::fprintf(stderr, "emulated USB: cannot add %s: %s\n", node, error ? error->message : "?");
        g_clear_error(&error);
        // The handler stays attached to a node nobody can find; the address
        // is not used again.
        device->gone = true;
        device->removed = true;
        devices.push_back(std::move(device));
        return nullptr;
    }
    s.device = device.get();
    devices.push_back(std::move(device));
    return s.device;
}

void EmulatedUsbBus::Impl::RemoveFromTestbed(EmulatedDevice* device) {
    if (device->removed) return;
    device->removed = true;
    // The event carries the device's properties, read from sysfs: send it
    // while the device is still there. libusb drops the device on it and
    // reports it as having left.
    umockdev_testbed_uevent(testbed, device->sysPath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, device->sysPath.c_str());
}

void EmulatedUsbBus::Impl::RemoverLoop() {
    std::unique_lock<std::mutex> lock(removals.mutex);
    for (;;) {
        removals.wake.wait(lock, [this] { return removals.stopping || !removals.devices.empty(); });
        if (removals.stopping) return;
        EmulatedDevice* device = removals.devices.front();
        removals.devices.pop_front();
        lock.unlock();
        {
            std::lock_guard<std::mutex> busLock(mutex);
            RemoveFromTestbed(device);
        }
        lock.lock();
    }
}

EmulatedUsbBus::Impl::~Impl() {
    {
        std::lock_guard<std::mutex> lock(removals.mutex);
        removals.stopping = true;
        removals.wake.notify_all();
    }
    if (remover.joinable()) remover.join();
    // No more calls from umockdev's thread into the devices; one already
    // running finishes before its device's mutex can be taken.
    for (auto& device : devices) {
        g_signal_handler_disconnect(device->handler, device->signal);
        std::lock_guard<std::mutex> lock(device->mutex);
        device->gone = true;
        device->pending.clear();
        device->finished.clear();
        ReleaseClaim(device.get());
    }
    if (testbed) g_object_unref(testbed);  // stops umockdev's thread, removes the folder
    for (auto& device : devices) g_object_unref(device->handler);
}

EmulatedUsbBus::EmulatedUsbBus(const std::string& tempFolder) : impl_(std::make_unique<Impl>()) {
    // GLib makes the testbed's folder in $TMPDIR, which it reads only once
    // per process: set it before anything asks.
    if (!tempFolder.empty()) setenv("TMPDIR", tempFolder.c_str(), 1);
    impl_->testbed = umockdev_testbed_new();
    impl_->remover = std::thread([impl = impl_.get()] { impl->RemoverLoop(); });
}

EmulatedUsbBus::~EmulatedUsbBus() = default;

std::string EmulatedUsbBus::RootDir() const {
    gchar* root = umockdev_testbed_get_root_dir(impl_->testbed);
    std::string dir = root ? root : "";
    g_free(root);
    return dir;
}

bool EmulatedUsbBus::PreloadActive() { return umockdev_in_mock_environment(); }

int EmulatedUsbBus::Plug(PrinterFunction* function, UsbIdentity identity) {
    if (!function) return -1;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->slots.push_back({function, identity, nullptr});
    const int slot = int(impl_->slots.size()) - 1;
    if (!impl_->PlugIn(slot)) {
        impl_->slots.pop_back();
        return -1;
    }
    return slot;
}

bool EmulatedUsbBus::Unplug(int slot) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (!device) return false;
    {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (!MarkGone(device)) return false;
    }
    impl_->RemoveFromTestbed(device);
    return true;
}

bool EmulatedUsbBus::Replug(int slot) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (device) {
        std::lock_guard<std::mutex> deviceLock(device->mutex);
        if (!device->gone) return false;
    }
    // A device that unplugged itself may still wait for the remover: its
    // sysfs entry goes first, so that the two never show at once.
    if (device) impl_->RemoveFromTestbed(device);
    return impl_->PlugIn(slot) != nullptr;
}

bool EmulatedUsbBus::IsPlugged(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return false;
    EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    if (!device) return false;
    std::lock_guard<std::mutex> deviceLock(device->mutex);
    return !device->gone;
}

int EmulatedUsbBus::Slots() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return int(impl_->slots.size());
}

uint64_t EmulatedUsbBus::DeviceId(int slot) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (slot < 0 || size_t(slot) >= impl_->slots.size()) return 0;
    const EmulatedDevice* device = impl_->slots[size_t(slot)].device;
    return device ? device->Id() : 0;
}

}  // namespace zqsim
