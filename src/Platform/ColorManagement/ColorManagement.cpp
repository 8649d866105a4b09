#include "ColorManagement.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <limits>
#include <memory>
#include <new>

namespace ColorManagement {

namespace {

// Little CMS reports problems (a file that is not a profile, a profile that
// cannot serve a transform) through the error handler of the context the
// object belongs to. Ours drops them: the caller learns of a failure from
// the null handle, and nothing may reach the filter's output streams.
void DropMessage(cmsContext, cmsUInt32Number, const char*) {}

// The engine context every handle of this layer lives in. Keeping all
// profiles and transforms in one context of our own means that no other
// user of Little CMS in the process (nor its global error handler) sees or
// prints our diagnostics. Each handle holds a reference, so the context
// outlives the last handle even when that is released late.
class Engine {
public:
    Engine() : context_(cmsCreateContext(nullptr, nullptr)) {
        if (context_ != nullptr) cmsSetLogErrorHandlerTHR(context_, DropMessage);
    }
    ~Engine() {
        if (context_ != nullptr) cmsDeleteContext(context_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    cmsContext context() const { return context_; }

private:
    cmsContext context_;
};

std::shared_ptr<Engine> SharedEngine() noexcept {
    try {
        static const std::shared_ptr<Engine> engine = std::make_shared<Engine>();
        if (engine->context() != nullptr) return engine;
    } catch (...) {
        // out of memory: no engine, so every handle creation fails
    }
    return nullptr;
}

}  // namespace

struct Profile {
    std::shared_ptr<Engine> engine;  // declared first: released after the handle
    cmsHPROFILE handle;
    ~Profile() { cmsCloseProfile(handle); }
};

struct Transform {
    std::shared_ptr<Engine> engine;
    cmsHTRANSFORM handle;
    ~Transform() { cmsDeleteTransform(handle); }
};

namespace {

// Far more than any printer profile; a bigger file is not one.
constexpr off_t kMaxProfileBytes = 64 << 20;

Profile* WrapProfile(const std::shared_ptr<Engine>& engine, cmsHPROFILE handle) {
    if (handle == nullptr) return nullptr;
    auto* profile = new (std::nothrow) Profile{engine, handle};
    if (profile == nullptr) cmsCloseProfile(handle);
    return profile;
}

}  // namespace

Profile* CreateSRGBProfile() {
    const auto engine = SharedEngine();
    if (!engine) return nullptr;
    return WrapProfile(engine, cmsCreate_sRGBProfileTHR(engine->context()));
}

Profile* CreateProfileWithPath(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    // Only regular files: a directory, a device or a FIFO named by a job
    // option must neither be parsed nor block the filter in open(). The
    // file is checked and read through one descriptor, so it cannot be
    // swapped for a FIFO in between.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::vector<char> bytes;
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size <= kMaxProfileBytes;
    if (read) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (read && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            read = n > 0;
            if (read) done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!read) return nullptr;
    const auto engine = SharedEngine();
    if (!engine) return nullptr;
    return WrapProfile(engine, cmsOpenProfileFromMemTHR(engine->context(), bytes.data(),
                                                        static_cast<cmsUInt32Number>(bytes.size())));
}

Transform* CreateTransform(const TransformStep* steps, size_t count) {
    // Little CMS takes a chain's direction from its position (the first
    // profile is read device-to-PCS, the last PCS-to-device), so the tags
    // only have to agree with that order.
    if (steps == nullptr || count != 2) return nullptr;
    if (steps[0].tag != TransformTag::DeviceToPCS || steps[1].tag != TransformTag::PCSToDevice) return nullptr;
    if (steps[0].profile == nullptr || steps[1].profile == nullptr) return nullptr;
    const auto engine = SharedEngine();
    if (!engine) return nullptr;

    cmsHPROFILE profiles[2];
    cmsUInt32Number intents[2];
    cmsBool blackPointCompensation[2];
    cmsFloat64Number adaptationStates[2];
    const cmsFloat64Number adaptation = cmsSetAdaptationStateTHR(engine->context(), -1);  // reads, no change
    for (size_t i = 0; i < 2; ++i) {
        profiles[i] = steps[i].profile->handle;
        // Every step renders with its own profile's header intent; Little
        // CMS reads each profile's tables for the intent given at its place.
        switch (steps[i].intent) {
            case RenderingIntent::UseProfileHeader:
                intents[i] = cmsGetHeaderRenderingIntent(profiles[i]);
                break;
        }
        blackPointCompensation[i] = FALSE;
        adaptationStates[i] = adaptation;
    }
    cmsHTRANSFORM handle = cmsCreateExtendedTransform(engine->context(), 2, profiles, blackPointCompensation,
                                                      intents, adaptationStates, nullptr, 0, TYPE_RGB_8,
                                                      TYPE_RGB_8, 0);
    if (handle == nullptr) return nullptr;
    auto* transform = new (std::nothrow) Transform{engine, handle};
    if (transform == nullptr) cmsDeleteTransform(handle);
    return transform;
}

bool TransformConvert(const Transform* transform, size_t width, size_t height, void* dst, size_t dstBytesPerRow,
                      const void* src, size_t srcBytesPerRow) {
    constexpr size_t kBytesPerPixel = 3;
    constexpr size_t kMax = std::numeric_limits<cmsUInt32Number>::max();
    if (transform == nullptr || dst == nullptr || src == nullptr) return false;
    if (width == 0 || height == 0) return true;
    if (width > kMax / kBytesPerPixel || height > kMax || srcBytesPerRow > kMax || dstBytesPerRow > kMax)
        return false;
    const size_t rowBytes = width * kBytesPerPixel;
    if (srcBytesPerRow < rowBytes || dstBytesPerRow < rowBytes) return false;
    // Little CMS reads each pixel before it writes the same three bytes, so
    // one buffer can be both source and destination, but only row for row.
    if (dst == src && dstBytesPerRow != srcBytesPerRow) return false;

    // The plane sizes matter only for planar layouts; RGB_8 is interleaved.
    cmsDoTransformLineStride(transform->handle, src, dst, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(height), static_cast<cmsUInt32Number>(srcBytesPerRow),
                             static_cast<cmsUInt32Number>(dstBytesPerRow), 0, 0);
    return true;
}

void Release(Profile* profile) { delete profile; }

void Release(Transform* transform) { delete transform; }

}  // namespace ColorManagement
