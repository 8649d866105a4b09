#include "RequestFiles.h"

#include <unistd.h>

namespace statusinfo {

namespace {

// Runs an *At call of CacheFolder on the folder opened without following
// links, so that a link put in the folder's place is never written through.
template <typename Call>
bool InFolder(Call call) {
    const int folder = CacheFolder::OpenFolder();
    if (folder < 0) return false;
    const bool done = call(folder);
    ::close(folder);
    return done;
}

}  // namespace

std::string RequestFilePath(CacheFolder::Request request, const std::string& serial) {
    return CacheFolder::Path() + "/" + CacheFolder::RequestFileName(request, serial);
}

bool SerialUsable(const std::string& serial) {
    if (serial.empty() || serial.find('/') != std::string::npos) return false;
    // START_UTIL makes the longest of the three names.
    return RequestFilePath(CacheFolder::Request::StartUtil, serial).size() <= kMaxRequestPathLength;
}

bool ArgumentsUsable(const std::vector<std::string>& arguments) {
    return arguments.size() >= 3 && SerialUsable(arguments[1]);
}

bool CreateRequestFile(CacheFolder::Request request, const std::string& serial) {
    const std::string name = CacheFolder::RequestFileName(request, serial);
    return InFolder([&](int folder) { return CacheFolder::CreateFileAt(folder, name); });
}

UtilRequest::~UtilRequest() { LetGo(); }

void UtilRequest::LetGo() {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
}

bool UtilRequest::Keep() {
    const std::string name = CacheFolder::RequestFileName(CacheFolder::Request::Util, serial_);
    return InFolder([&](int folder) {
        if (held_ >= 0 && CacheFolder::IsFileUnderNameAt(folder, name, held_)) return true;
        LetGo();
        held_ = CacheFolder::HoldRequestFileAt(folder, name);
        return held_ >= 0;
    });
}

void UtilRequest::Remove() {
    if (held_ < 0) return;
    const std::string name = CacheFolder::RequestFileName(CacheFolder::Request::Util, serial_);
    // Only this window's own file: one that replaced it belongs to another.
    InFolder([&](int folder) {
        return CacheFolder::IsFileUnderNameAt(folder, name, held_) && CacheFolder::DeleteFileAt(folder, name);
    });
    LetGo();
}

}  // namespace statusinfo
