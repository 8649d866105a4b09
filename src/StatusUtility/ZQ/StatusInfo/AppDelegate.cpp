#include "AppDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "CacheFolder.h"
#include "LeadingNumber.h"
#include "RequestFiles.h"

namespace statusinfo {

namespace {

// The information file is a few hundred bytes; anything much larger under
// its name was not written by the daemon and is not read.
constexpr off_t kMaxInformationFileSize = 64 * 1024;

bool ValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length;
        char32_t value;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values beyond Unicode.
        if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::optional<std::string> ReadUtf8File(const std::string& path) {
    // The folder is writable by everyone: never follow a link put under the
    // file's name, and never block on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxInformationFileSize) {
        std::string content;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                text = std::move(content);
                break;
            }
            content.append(buffer, static_cast<size_t>(n));
            if (content.size() > static_cast<size_t>(kMaxInformationFileSize)) break;
        }
    }
    ::close(fd);
    if (text && !ValidUtf8(*text)) return std::nullopt;
    return text;
}

std::optional<Clock::time_point> ModificationTime(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

bool StartsWith(const std::string& line, std::string_view prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

AppDelegate::Hooks AppDelegate::DefaultHooks() {
    Hooks hooks;
    hooks.localizedString = [](const std::string& key) { return key; };
    hooks.fileExists = [](const std::string& path) {
        struct stat info;
        return ::stat(path.c_str(), &info) == 0;
    };
    hooks.readTextFile = ReadUtf8File;
    hooks.pauseBeforeRetry = [] { std::this_thread::sleep_for(std::chrono::microseconds(100000)); };
    hooks.modificationTime = ModificationTime;
    hooks.now = [] { return Clock::now(); };
    return hooks;
}

AppDelegate::AppDelegate(std::vector<std::string> arguments, Hooks hooks)
    : arguments_(std::move(arguments)),
      hooks_(std::move(hooks)),
      util_(arguments_.size() > 1 ? arguments_[1] : std::string()) {
    // A hook left empty keeps its everyday behaviour.
    const Hooks defaults = DefaultHooks();
    if (!hooks_.localizedString) hooks_.localizedString = defaults.localizedString;
    if (!hooks_.fileExists) hooks_.fileExists = defaults.fileExists;
    if (!hooks_.readTextFile) hooks_.readTextFile = defaults.readTextFile;
    if (!hooks_.pauseBeforeRetry) hooks_.pauseBeforeRetry = defaults.pauseBeforeRetry;
    if (!hooks_.modificationTime) hooks_.modificationTime = defaults.modificationTime;
    if (!hooks_.now) hooks_.now = defaults.now;
}

std::string AppDelegate::Localized(const std::string& key) const { return hooks_.localizedString(key); }

void AppDelegate::applicationWillFinishLaunching(StatusView& view) {
    view_ = &view;
    const std::string serial = arguments_.size() > 1 ? arguments_[1] : std::string();
    m_argSerialNo = serial;
    // The daemon refreshes this printer's information every second for as
    // long as UTIL is held, and the printer utility starts no second window
    // meanwhile.
    KeepRequests();
    windowTitle_ = arguments_.size() > 2 ? arguments_[2] : std::string();
    view.SetWindowTitle(windowTitle_);

    view.SetIconImage();
    m_stsImg = StatusIcon::Offline;

    m_logFilePath = CacheFolder::Path() + "/" + CacheFolder::InformationFileName(serial);

    view.SetLevelRange(0.0, 100.0);

    StaticTexts texts;
    texts.percent0 = Localized(StaticTextKeys::kPercent0);
    texts.percent50 = Localized(StaticTextKeys::kPercent50);
    texts.percent100 = Localized(StaticTextKeys::kPercent100);
    texts.statusGroupTitle = Localized(StaticTextKeys::kStatusGroupTitle);
    texts.totalCountGroupTitle = Localized(StaticTextKeys::kTotalCountGroupTitle);
    texts.serialNoGroupTitle = Localized(StaticTextKeys::kSerialNoGroupTitle);
    texts.update = Localized(StaticTextKeys::kUpdate);
    texts.firmVersionGroupTitle = Localized(StaticTextKeys::kFirmVersionGroupTitle);
    texts.mediaGroupTitle = Localized(StaticTextKeys::kMediaGroupTitle);
    view.SetStaticTexts(texts);

    view.ClearFields();
    // Never stopped: it ends with the process.
    view.StartPollTimer();
}

void AppDelegate::applicationDidFinishLaunching() {
    CacheFolder::CheckAndMake_CacheFolder();
    if (arguments_.size() > 1) startPending_ = !CreateRequestFile(CacheFolder::Request::StartUtil, arguments_[1]);
    if (view_ != nullptr) view_->ActivateApplication();
}

bool AppDelegate::PrinterListed(const PrinterNames& printers) const {
    // A printing system that cannot be asked says nothing about the printer.
    if (!printers) return true;
    for (const std::string& name : *printers) {
        if (!name.empty() && name == windowTitle_) return true;
    }
    return false;
}

void AppDelegate::KeepRequests() {
    if (arguments_.size() < 2) return;
    const std::string& serial = arguments_[1];
    utilInPlace_ = util_.Keep();
    if (!utilInPlace_ || startPending_ || countPending_) CacheFolder::CheckAndMake_CacheFolder();
    if (!utilInPlace_) utilInPlace_ = util_.Keep();
    if (startPending_) startPending_ = !CreateRequestFile(CacheFolder::Request::StartUtil, serial);
    if (countPending_) countPending_ = !CreateRequestFile(CacheFolder::Request::TotalCountUtil, serial);
}

void AppDelegate::Terminate() {
    terminating_ = true;
    if (view_ != nullptr) view_->Terminate();
}

void AppDelegate::repeateMethod(const PrinterNames& printers) {
    // A timer tick that slips in while the application is on its way out.
    if (terminating_) return;
    if (!PrinterListed(printers)) {
        Terminate();
        return;
    }
    // Someone may have removed UTIL (the daemon, taking this window for
    // gone); without it the daemon would stop refreshing.
    KeepRequests();
    if (!ReadInformationFile()) {
        informationWritten_.reset();
        SetOfflineFallback();
    }
    updateStatus();
}

bool AppDelegate::ReadInformationFile() {
    if (!m_logFilePath || !hooks_.fileExists(*m_logFilePath)) return false;
    // Taken before the read: a rewrite in between makes the text newer than
    // said, never older.
    informationWritten_ = hooks_.modificationTime(*m_logFilePath);
    std::optional<std::string> text = hooks_.readTextFile(*m_logFilePath);
    if (!text) {
        // Most likely caught the daemon in the middle of a rewrite.
        hooks_.pauseBeforeRetry();
        text = hooks_.readTextFile(*m_logFilePath);
        if (!text) return false;
    }
    ParseInformationText(*text);
    return true;
}

void AppDelegate::ParseInformationText(const std::string& text) {
    struct KeyField {
        std::string_view key;
        std::string AppDelegate::*field;
    };
    // Every key ends in "=", so none is a prefix of another line's key
    // ("MEDIA_REMAIN=" does not take a "MEDIA_REMAIN_HALF=" line). Lines of
    // other keys (MODEL, MEDIA_REMAIN_HALF), section lines and empty lines
    // are not used.
    static constexpr KeyField kKeys[] = {
        {"PRINTER_STATUS=", &AppDelegate::m_statusStr_Log},
        {"PRINTER_MESSAGE=", &AppDelegate::m_messageStr_Log},
        {"PRINTER_SERIAL_NO=", &AppDelegate::m_serialStr_Log},
        {"MEDIA_SIZE=", &AppDelegate::m_sizeStr_Log},
        {"MEDIA_INITIAL=", &AppDelegate::m_initialStr_Log},
        {"MEDIA_REMAIN=", &AppDelegate::m_remainStr_Log},
        {"TOTAL_COUNT=", &AppDelegate::m_totalCountStr_Log},
        {"PRINTER_VERSION=", &AppDelegate::m_firmVersion_Log},
    };
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const KeyField& entry : kKeys) {
            if (!StartsWith(line, entry.key)) continue;
            std::string value = line.substr(entry.key.size());
            std::erase(value, '"');
            // The daemon writes each space of a serial number as "%20", which
            // keeps it usable in file names and the queue's device URI.
            if (entry.field == &AppDelegate::m_serialStr_Log) ReplaceAll(value, "%20", " ");
            this->*entry.field = std::move(value);
            break;
        }
        start = end + 1;
    }
}

void AppDelegate::SetOfflineFallback() {
    m_statusStr_Log = "99999";
    m_messageStr_Log = "00006";
    m_serialStr_Log.clear();
    m_sizeStr_Log.clear();
    m_initialStr_Log.clear();
    m_remainStr_Log.clear();
    m_totalCountStr_Log.clear();
    m_firmVersion_Log.clear();
}

void AppDelegate::updateStatus() {
    const int size = getMediaSizeString();
    getStatusMessageString();
    const int status = getStatus();
    // Offline or out of ribbon: the remaining count means nothing.
    bool noCount = status == kRibbonEndStatus || status == kOfflineStatus;
    if (size == 0 && !noCount) {
        // The separator is written even under an empty message, so that the
        // media message always takes the second line.
        m_messageStr = m_messageStr + "\n" + Localized(kMediaMissingMessageKey);
        noCount = true;
    }
    const MediaCount count =
        MakeMediaCount(m_initialStr_Log, m_remainStr_Log, noCount, Localized(StaticTextKeys::kSheets));
    m_sizeDitailsStr = count.text;
    updateUI(count.percent);
}

int AppDelegate::getMediaSizeString() {
    if (m_sizeStr_Log.empty()) {
        m_sizeStr = kNoValue;
        return 0;
    }
    const int code = ReadInt32(m_sizeStr_Log);
    if (const auto key = MediaSizeKey(code)) {
        m_sizeStr = Localized(*key);
        return code;
    }
    m_sizeStr = kNoValue;
    return 0;
}

void AppDelegate::getStatusMessageString() {
    m_messageStr.clear();
    if (m_messageStr_Log.empty()) return;
    if (const auto key = MessageKey(ReadInt32(m_messageStr_Log))) m_messageStr = Localized(*key);
}

int AppDelegate::getStatus() {
    int code = kOfflineStatus;
    std::optional<StatusEntry> entry;
    if (m_statusStr_Log.empty()) {
        entry = FindStatus(kOfflineStatus);
    } else {
        code = ReadInt32(m_statusStr_Log);
        entry = FindStatus(code);
    }
    // A status the window does not know leaves the last known one on screen.
    if (entry) {
        m_statusStr = Localized(entry->key);
        m_stsImg = entry->icon;
    }
    return code;
}

void AppDelegate::updateUI(int percent) {
    WindowContents contents;
    contents.mediaSize = m_sizeStr;
    contents.mediaCount = m_sizeDitailsStr;
    contents.level = percent;
    contents.icon = m_stsImg;
    contents.status = m_statusStr;
    contents.message = m_messageStr;

    // The daemon fills TOTAL_COUNT only in answer to a count request, so the
    // last count read stays on screen between requests, except while the
    // printer is offline or its status is unknown.
    if (!m_totalCountStr_Log.empty()) {
        m_totalCountStr = m_totalCountStr_Log;
        contents.totalCount = std::to_string(ReadInt64(m_totalCountStr));
    } else if (!m_totalCountStr.empty()) {
        const bool online = !m_statusStr_Log.empty() && ReadInt32(m_statusStr_Log) != kOfflineStatus;
        contents.totalCount = online ? std::to_string(ReadInt64(m_totalCountStr)) : kNoValue;
    } else {
        contents.totalCount = kNoValue;
    }
    contents.serialNumber = m_serialStr_Log.empty() ? kNoValue : m_serialStr_Log;
    contents.firmVersion = m_firmVersion_Log.empty() ? kNoValue : m_firmVersion_Log;
    contents.informationAge = InformationAgeText();

    if (view_ != nullptr) view_->UpdateUI(contents);
}

std::string AppDelegate::InformationAgeText() const {
    std::string text;
    const Clock::time_point now = hooks_.now();
    if (informationWritten_ && InformationOutOfDate(*informationWritten_, now)) {
        text = Localized(kOutOfDateKey);
        const std::string time = UpdateTimeText(*informationWritten_, now);
        for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + time.size())) {
            text.replace(at, 2, time);
        }
    }
    if (!requestsInPlace()) {
        if (!text.empty()) text += "\n";
        text += Localized(kCannotRequestKey);
    }
    return text;
}

void AppDelegate::updateButtonPushed() {
    CacheFolder::CheckAndMake_CacheFolder();
    // One that cannot be made now is tried again on every poll, and said in
    // the window until it is made.
    if (m_argSerialNo) countPending_ = !CreateRequestFile(CacheFolder::Request::TotalCountUtil, *m_argSerialNo);
}

void AppDelegate::applicationWillTerminate() { util_.Remove(); }

}  // namespace statusinfo
