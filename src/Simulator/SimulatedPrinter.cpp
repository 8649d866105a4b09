#include "SimulatedPrinter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "CommandStream.h"
#include "PacketFields.h"

namespace zqsim {

namespace {

// The print head: every plane is exactly this many dots across.
constexpr int kHeadWidth = 1920;

// A device ID reply counts its own two length bytes in a 16-bit field.
constexpr size_t kMaxDeviceIdLength = 0xFFFF - 2;

// Replies announce their body length in eight digits.
constexpr long long kMaxAnnounced = 99999999;

bool AllDigits(const uint8_t* bytes, size_t size) {
    return std::all_of(bytes, bytes + size, [](uint8_t c) { return c >= '0' && c <= '9'; });
}

// Control values are short text; anything unprintable (the closing CR and
// NUL of the clock value) is escaped, so a value reads as one line.
std::string Printable(const std::vector<uint8_t>& payload) {
    std::string text;
    for (const uint8_t c : payload) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\0') {
            text += "\\0";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

// Every control the filter sends carries a fixed-width value; a value of
// another form means the host built the packet wrongly.
std::string CheckControlValue(const std::string& param, const std::vector<uint8_t>& value) {
    const uint8_t* v = value.data();
    if (param == "SET_SYS_TIME") {
        if (value.size() == 16 && AllDigits(v, 14) && v[14] == '\r' && v[15] == '\0') return {};
        return "CNTRL SET_SYS_TIME value \"" + Printable(value) + "\" is not 14 digits, CR and NUL";
    }
    const size_t digits = param == "DECURL" ? 12 : 8;
    if (value.size() == digits && AllDigits(v, digits)) return {};
    return "CNTRL " + param + " value \"" + Printable(value) + "\" is not " + std::to_string(digits) + " digits";
}

bool IsControl(const std::string& param) {
    static const char* const kControls[] = {"CUTTER", "OVERCOAT", "BUFFCNTRL", "PRINTSPEED", "DECURL", "SET_SYS_TIME"};
    return std::any_of(std::begin(kControls), std::end(kControls), [&](const char* c) { return param == c; });
}

// The printer's counters are a fixed text prefix and a run of decimal
// digits ("MQTY0650", "CL00001234"). A print moves them by one and keeps
// the prefix and the number of digits; a counter that does not have this
// form, or a remaining count already at zero, is left as it is.
bool HasCounterForm(const std::string& value, size_t prefix) {
    return value.size() > prefix &&
           AllDigits(reinterpret_cast<const uint8_t*>(value.data()) + prefix, value.size() - prefix);
}

void CountDown(std::string& value, size_t prefix) {
    if (!HasCounterForm(value, prefix)) return;
    if (value.find_first_not_of('0', prefix) == std::string::npos) return;
    for (size_t i = value.size(); i-- > prefix;) {
        if (value[i] != '0') {
            --value[i];
            break;
        }
        value[i] = '9';
    }
}

void CountUp(std::string& value, size_t prefix) {
    if (!HasCounterForm(value, prefix)) return;
    for (size_t i = value.size(); i-- > prefix;) {
        if (value[i] != '9') {
            ++value[i];
            return;
        }
        value[i] = '0';
    }
    value.insert(value.begin() + std::ptrdiff_t(prefix), '1');  // 99 prints become 100: the field grows
}

std::string At(uint64_t offset, const std::string& why) { return "byte " + std::to_string(offset) + ": " + why; }

}  // namespace

// The print whose packets are arriving. A print is a run of control
// packets and IMAGE MULTICUT values, then YPLANE, MPLANE and CPLANE right
// after a MULTICUT, then CNTRL START. The step says how far it has come.
struct SimulatedPrinter::PrintUnderway {
    enum class Step { kControls, kMultiCut, kYellow, kMagenta, kCyan };
    ReceivedPrint print;
    Step step = Step::kControls;
    std::optional<zqstream::Plane> yellow, magenta, cyan;
};

SimulatedPrinter::SimulatedPrinter(PrinterState state) : state_(std::move(state)) {}

SimulatedPrinter::~SimulatedPrinter() = default;

// --- the USB side -------------------------------------------------------------

void SimulatedPrinter::ReceiveFromHost(const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0) return;
    std::vector<ReceivedPrint> finished;
    std::function<void(const ReceivedPrint&)> callback;
    {
        std::lock_guard lock(mutex_);
        std::vector<ReaderEvent> events;
        reader_.Feed(data, length, events);
        for (ReaderEvent& event : events) {
            if (event.IsPacket()) {
                HandlePacket(event.packet, finished);
                continue;
            }
            // Lost step. Inside a print the lost bytes were part of it, so
            // it cannot be trusted. Between prints they may have been the
            // first packets of the next one: that is decided by what comes
            // next, a query (the print did not start yet) or a print packet.
            problems_.push_back(event.problem);
            if (underway_) {
                if (underway_->print.problem.empty()) underway_->print.problem = event.problem;
            } else if (lostStep_.empty()) {
                lostStep_ = event.problem;
            }
        }
        callback = onPrint_;
    }
    // Outside the lock: the callback may well ask the printer for its state.
    if (callback)
        for (const ReceivedPrint& print : finished) callback(print);
}

size_t SimulatedPrinter::SendToHost(uint8_t* dst, size_t capacity) {
    std::lock_guard lock(mutex_);
    if (dst == nullptr || replyEnds_.empty()) return 0;
    const size_t end = replyEnds_.front();
    if (replyRead_ == end) {
        // This reply has gone out whole: say so before the next one begins.
        replyEnds_.pop_front();
        if (replyEnds_.empty()) {
            reply_.clear();
            replyRead_ = 0;
        }
        return 0;
    }
    const size_t count = std::min(capacity, end - replyRead_);
    if (count > 0) std::memcpy(dst, reply_.data() + replyRead_, count);
    replyRead_ += count;
    return count;
}

std::vector<uint8_t> SimulatedPrinter::DeviceIdReply() const {
    std::lock_guard lock(mutex_);
    const size_t idLength = std::min(state_.deviceId.size(), kMaxDeviceIdLength);
    const size_t total = idLength + 2;
    std::vector<uint8_t> reply;
    reply.reserve(total);
    reply.push_back(uint8_t(total >> 8));
    reply.push_back(uint8_t(total & 0xFF));
    reply.insert(reply.end(), state_.deviceId.begin(), state_.deviceId.begin() + std::ptrdiff_t(idLength));
    return reply;
}

bool SimulatedPrinter::WantsUnplug() const {
    std::lock_guard lock(mutex_);
    return wantsUnplug_;
}

void SimulatedPrinter::KeepUnreadReplies(bool keep) {
    std::lock_guard lock(mutex_);
    keepUnread_ = keep;
}

size_t SimulatedPrinter::PendingReplyBytes() const {
    std::lock_guard lock(mutex_);
    return reply_.size() - replyRead_;
}

// --- the test side -----------------------------------------------------------------

PrinterState SimulatedPrinter::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedPrinter::SetState(const PrinterState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void SimulatedPrinter::SetStatus(int status) {
    std::lock_guard lock(mutex_);
    state_.status = status;
}

void SimulatedPrinter::SetFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    wantsUnplug_ = false;  // a new set of faults starts from a plugged-in printer
}

void SimulatedPrinter::SavePrintsTo(const std::string& folder) {
    std::lock_guard lock(mutex_);
    saveFolder_ = folder;
}

std::vector<ReceivedPrint> SimulatedPrinter::Prints() const {
    std::lock_guard lock(mutex_);
    return prints_;
}

std::vector<std::string> SimulatedPrinter::Queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<std::string> SimulatedPrinter::Problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

void SimulatedPrinter::OnPrint(std::function<void(const ReceivedPrint&)> callback) {
    std::lock_guard lock(mutex_);
    onPrint_ = std::move(callback);
}

// --- packets (all below run under the lock) ---------------------------------------

void SimulatedPrinter::HandlePacket(CommandPacket& packet, std::vector<ReceivedPrint>& finished) {
    // A new command ends the previous exchange: reply bytes the host did not
    // read (a body shorter than announced, a header it refused) would
    // otherwise be taken for the start of the next reply. On a bus that keeps
    // them in its pipe they are the host's to deal with, as on hardware.
    if (!keepUnread_) {
        reply_.clear();
        replyRead_ = 0;
        replyEnds_.clear();
    }

    if (packet.name == "STATUS" || packet.name == "INFO" || packet.name == "MNT_RD") {
        lostStep_.clear();
        Answer(packet);
        return;
    }
    PrintUnderway& print = Underway();
    if (!lostStep_.empty()) {
        if (print.print.problem.empty()) print.print.problem = lostStep_;
        lostStep_.clear();
    }
    HandlePrintPacket(packet, finished);
}

void SimulatedPrinter::Answer(const CommandPacket& packet) {
    queries_.push_back(packet.param.empty() ? packet.name : packet.name + " " + packet.param);

    const std::string* value = nullptr;
    if (packet.name == "STATUS" && packet.param.empty()) {
        QueueReply(std::to_string(state_.status), true);
        return;
    }
    if (packet.name == "INFO") {
        const std::pair<const char*, const std::string*> kInfo[] = {
            {"SERIAL_NUMBER", &state_.serial},         {"MEDIA", &state_.media},
            {"MQTY_DEFAULT", &state_.mediaInitial},    {"MQTY", &state_.mediaRemain},
            {"RQTY", &state_.mediaRemainHalf},         {"MEDIA_CLASS_RFID", &state_.mediaClass},
            {"FVER", &state_.firmware},
        };
        for (const auto& [param, field] : kInfo)
            if (packet.param == param) value = field;
    } else if (packet.name == "MNT_RD" && packet.param == "COUNTER_LIFE") {
        value = &state_.totalCount;
    }
    // A question the printer has no value for still gets an answer, an empty
    // one, so the host is not left waiting for its timeout.
    QueueReply(value != nullptr ? *value : std::string(), false);
}

// Reply: eight digits announcing the body length, then the body, which ends
// with a carriage return. The faults bend exactly one of these rules each.
void SimulatedPrinter::QueueReply(std::string body, bool isStatus) {
    if (faults_.noAnswer) return;

    bool closeWithCr = !faults_.noCarriageReturn;
    if (isStatus && faults_.statusUnreadable) {
        // Eight digits and no carriage return: exactly the status reply the
        // host must refuse, since it fills its fixed reply size.
        char digits[32];
        std::snprintf(digits, sizeof digits, "%08lld", std::llabs(static_cast<long long>(state_.status)));
        body = std::string(digits).substr(std::strlen(digits) - 8);
        closeWithCr = false;
    }
    if (closeWithCr) body += '\r';

    const long long announced =
        std::clamp(static_cast<long long>(body.size()) + faults_.bodyLengthDelta, 0LL, kMaxAnnounced);
    char header[16];
    std::snprintf(header, sizeof header, "%08lld", announced);
    if (faults_.malformedHeader) header[7] = 'A';  // a letter where the host expects a digit
    reply_.insert(reply_.end(), header, header + 8);

    if (faults_.unplugDuringReply) {
        wantsUnplug_ = true;  // the cable is pulled after the header went out
    } else {
        reply_.insert(reply_.end(), body.begin(), body.end());
    }
    replyEnds_.push_back(reply_.size());
}

SimulatedPrinter::PrintUnderway& SimulatedPrinter::Underway() {
    if (!underway_) underway_ = std::make_unique<PrintUnderway>();
    return *underway_;
}

// A print keeps the first thing found wrong with it; what follows from that
// first fault is not worth a line of its own.
void SimulatedPrinter::Refuse(PrintUnderway& print, uint64_t offset, const std::string& why) {
    if (!print.print.problem.empty()) return;
    print.print.problem = At(offset, why);
    problems_.push_back(print.print.problem);
}

void SimulatedPrinter::HandlePrintPacket(CommandPacket& packet, std::vector<ReceivedPrint>& finished) {
    using Step = PrintUnderway::Step;
    PrintUnderway& print = Underway();
    const std::string what = packet.param.empty() ? packet.name : packet.name + " " + packet.param;
    const bool planesBegun = print.step >= Step::kYellow;

    if (packet.name == "CNTRL" && packet.param == "START") {
        if (packet.hasPayload) Refuse(print, packet.offset, "CNTRL START carries a payload");
        if (print.step != Step::kCyan) {
            const char* had = print.step == Step::kYellow ? "YPLANE only"
                              : print.step == Step::kMagenta ? "YPLANE and MPLANE only"
                                                             : "no plane";
            Refuse(print, packet.offset, std::string("CNTRL START without the three planes (had ") + had + ")");
        }
        FinishPrint(finished);
        return;
    }

    if (packet.name == "CNTRL" && IsControl(packet.param)) {
        print.print.controls.push_back(packet.param + "=" + Printable(packet.payload));
        if (const std::string why = CheckControlValue(packet.param, packet.payload); !why.empty())
            Refuse(print, packet.offset, why);
        if (planesBegun)
            Refuse(print, packet.offset, what + " after the planes began");
        else
            print.step = Step::kControls;
        return;
    }

    if (packet.name == "IMAGE" && packet.param == "MULTICUT") {
        if (packet.payload.size() == 8 && AllDigits(packet.payload.data(), 8))
            print.print.multiCut = _TextToInt(reinterpret_cast<const char*>(packet.payload.data()), 8);
        else
            Refuse(print, packet.offset, "IMAGE MULTICUT value \"" + Printable(packet.payload) + "\" is not 8 digits");
        if (planesBegun)
            Refuse(print, packet.offset, "IMAGE MULTICUT after the planes began");
        else
            print.step = Step::kMultiCut;
        return;
    }

    struct PlaneRule {
        const char* param;
        Step after;  // the step a print must be at to take this plane
        Step next;
        std::optional<zqstream::Plane> PrintUnderway::*slot;
        const char* wrongPlace;
    };
    static const PlaneRule kPlanes[] = {
        {"YPLANE", Step::kMultiCut, Step::kYellow, &PrintUnderway::yellow, "not right after an IMAGE MULTICUT"},
        {"MPLANE", Step::kYellow, Step::kMagenta, &PrintUnderway::magenta, "not right after IMAGE YPLANE"},
        {"CPLANE", Step::kMagenta, Step::kCyan, &PrintUnderway::cyan, "not right after IMAGE MPLANE"},
    };
    if (packet.name == "IMAGE") {
        for (const PlaneRule& rule : kPlanes) {
            if (packet.param != rule.param) continue;
            if (print.step != rule.after) Refuse(print, packet.offset, what + " " + rule.wrongPlace);
            print.step = rule.next;
            if (!print.print.problem.empty()) return;  // a refused print's pictures are not looked at

            std::string why;
            auto plane = zqstream::DecodePlane(packet.payload, &why);
            packet.payload = {};  // the decoded rows are a copy; the packet is not needed any more
            if (!plane) {
                Refuse(print, packet.offset, what + ": " + why);
                return;
            }
            if (plane->width != kHeadWidth) {
                Refuse(print, packet.offset,
                       what + " is " + std::to_string(plane->width) + " dots wide, the head " +
                           std::to_string(kHeadWidth));
                return;
            }
            if (print.yellow) {
                const zqstream::Plane& y = *print.yellow;
                if (plane->height != y.height || plane->yPixelsPerMetre != y.yPixelsPerMetre) {
                    Refuse(print, packet.offset,
                           what + " is " + std::to_string(plane->width) + "x" + std::to_string(plane->height) + " (" +
                               std::to_string(plane->yPixelsPerMetre) + " dots/m along), IMAGE YPLANE " +
                               std::to_string(y.width) + "x" + std::to_string(y.height) + " (" +
                               std::to_string(y.yPixelsPerMetre) + " dots/m along)");
                    return;
                }
            } else {
                print.print.width = plane->width;
                print.print.height = plane->height;
            }
            print.*rule.slot = std::move(plane);
            return;
        }
    }

    Refuse(print, packet.offset, "unknown command " + what);
}

void SimulatedPrinter::FinishPrint(std::vector<ReceivedPrint>& finished) {
    std::unique_ptr<PrintUnderway> done = std::move(underway_);
    ReceivedPrint& print = done->print;
    print.number = ++printsFinished_;
    print.valid = print.problem.empty();

    if (print.valid) {
        CountDown(state_.mediaRemain, 4);
        CountUp(state_.totalCount, 2);
        if (!saveFolder_.empty()) {
            const std::string path =
                (std::filesystem::path(saveFolder_) / ("print-" + std::to_string(print.number) + ".png")).string();
            std::string why;
            if (zqstream::WritePrintPng(path, *done->yellow, *done->magenta, *done->cyan, &why))
                print.savedAs = path;
            else
                problems_.push_back("print " + std::to_string(print.number) + " not saved: " + why);
        }
    }
    prints_.push_back(print);
    finished.push_back(std::move(print));
}

}  // namespace zqsim
