// A simulated ZQ: the printer's behaviour as the host sees it on its USB
// interface. Bytes the host writes to the bulk OUT pipe go in through
// ReceiveFromHost; the printer's replies come out through SendToHost, as a
// real printer's bulk IN pipe would deliver them. Queries are answered from
// the printer's settable state; print jobs are checked packet by packet,
// counted, and can be saved as pictures. Faults can be switched on to test
// what the host does with a misbehaving printer.
//
// Thread-safe: the USB emulation calls it from its own thread while tests
// change its state from theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PacketReader.h"

namespace zqsim {

struct PrinterState {
    std::string serial = "ZQ 000123";        // as the printer reports it (spaces allowed)
    std::string deviceId = "MFG:KESTRAD SYSTEMS;MDL:ZQ;CMD:KGP;CLS:PRINTER;";  // IEEE 1284, without the length
    int status = 0;                          // 0 idle, 1 printing, 500 cooling, 900, 1000.. errors
    std::string media = "PC310";             // two-character prefix, then the size code
    std::string mediaInitial = "MQTY0700";   // four-character prefix, then the count
    std::string mediaRemain = "MQTY0650";
    std::string mediaRemainHalf = "RQTY0000";
    std::string mediaClass = "RFID0001";
    std::string totalCount = "CL00001234";   // two-character prefix, then the count
    std::string firmware = "1.53";
};

// Ways to misbehave, each for the replies that follow until switched off.
// Reply bytes the host leaves unread (after a short announcement or a header
// it refused) are dropped when its next command packet is complete, as a
// printer starts every exchange afresh; unless it is plugged into a bus that
// keeps them in its IN pipe (KeepUnreadReplies). The unplug fault makes
// every query while it is set end after its header; WantsUnplug() then
// stays true until the next SetFaults().
struct Faults {
    bool noAnswer = false;           // queries get no reply at all (the host times out)
    bool malformedHeader = false;    // the 8-byte length header holds a non-digit
    int bodyLengthDelta = 0;         // the header announces this many bytes more (+) or fewer (-) than sent
    bool noCarriageReturn = false;   // the reply body lacks its closing carriage return
    bool statusUnreadable = false;   // STATUS gets a reply that fails the host's checks
    bool unplugDuringReply = false;  // the printer goes away after the next query's header
};

// What the printer made of one print job sent to it.
struct ReceivedPrint {
    int number = 0;       // 1 for the first print since power-on; refused prints are numbered too
    int multiCut = 0;     // value of the print's last IMAGE MULTICUT
    std::vector<std::string> controls;  // "CUTTER=00000120", ... in order (CR, NUL shown as \r, \0)
    int width = 0, height = 0;          // plane size
    bool valid = false;
    std::string problem;  // why the print was refused, when !valid
    std::string savedAs;  // picture file "print-<number>.png", when saving is on
};

// What a USB printer function offers the bus it is plugged into. The
// emulated bus talks to this, so it can carry any printer model (and tests
// of the bus can plug in a tiny one of their own).
class PrinterFunction {
public:
    virtual ~PrinterFunction() = default;
    // Bytes the host wrote to the bulk OUT pipe.
    virtual void ReceiveFromHost(const uint8_t* data, size_t length) = 0;
    // Copies up to `capacity` reply bytes to dst and returns how many; 0 when
    // the printer has nothing to say (the host's read then waits). A function
    // that can hold several replies at once returns 0 once at the end of each,
    // so that the bus can send each reply as a transfer of its own.
    virtual size_t SendToHost(uint8_t* dst, size_t capacity) = 0;
    // GET_DEVICE_ID reply: 2-byte big-endian length (counting itself), then the ID.
    virtual std::vector<uint8_t> DeviceIdReply() const = 0;
    // True when the printer wants to be unplugged (a fault that simulates
    // pulling the cable in the middle of a transaction).
    virtual bool WantsUnplug() const = 0;
    // Told at plug-in whether the bus keeps the reply bytes the host leaves
    // unread in its IN pipe, as hardware does. The bus then takes every reply
    // as soon as it is made, and the function must not drop a reply the next
    // command finds unread (it may not have been handed out yet when several
    // commands arrive at once). A function that never drops replies can
    // ignore it.
    virtual void KeepUnreadReplies(bool keep) { (void)keep; }
};

class SimulatedPrinter : public PrinterFunction {
public:
    explicit SimulatedPrinter(PrinterState state = {});
    ~SimulatedPrinter() override;

    // --- the USB side ---
    void ReceiveFromHost(const uint8_t* data, size_t length) override;
    size_t SendToHost(uint8_t* dst, size_t capacity) override;
    std::vector<uint8_t> DeviceIdReply() const override;
    bool WantsUnplug() const override;
    void KeepUnreadReplies(bool keep) override;
    size_t PendingReplyBytes() const;

    // --- the test side ---
    PrinterState State() const;
    void SetState(const PrinterState& state);
    void SetStatus(int status);
    void SetFaults(const Faults& faults);
    // Saves every valid print as PNG into folder (empty: no saving).
    void SavePrintsTo(const std::string& folder);
    std::vector<ReceivedPrint> Prints() const;
    // Queries answered so far, e.g. "STATUS", "INFO SERIAL_NUMBER".
    std::vector<std::string> Queries() const;
    // Called with every finished print (outside the lock).
    void OnPrint(std::function<void(const ReceivedPrint&)> callback);
    // Everything found wrong with what the host sent, in order, each with
    // its stream offset: lost packet boundaries, unknown commands, refused
    // prints, pictures that could not be saved.
    std::vector<std::string> Problems() const;

private:
    struct PrintUnderway;

    void HandlePacket(CommandPacket& packet, std::vector<ReceivedPrint>& finished);
    void Answer(const CommandPacket& packet);
    void QueueReply(std::string body, bool isStatus);
    void HandlePrintPacket(CommandPacket& packet, std::vector<ReceivedPrint>& finished);
    PrintUnderway& Underway();
    void Refuse(PrintUnderway& print, uint64_t offset, const std::string& why);
    void FinishPrint(std::vector<ReceivedPrint>& finished);

    mutable std::mutex mutex_;
    PrinterState state_;
    Faults faults_;
    bool wantsUnplug_ = false;
    std::string saveFolder_;
    std::function<void(const ReceivedPrint&)> onPrint_;

    PacketReader reader_;
    std::vector<uint8_t> reply_;    // reply bytes not yet read by the host, one reply after another
    size_t replyRead_ = 0;          // how many of them the host has read
    std::deque<size_t> replyEnds_;  // where each reply in reply_ ends
    bool keepUnread_ = false;

    std::unique_ptr<PrintUnderway> underway_;  // the print whose packets are arriving
    std::string lostStep_;  // bytes were lost between prints; blames the next print packet
    int printsFinished_ = 0;
    std::vector<ReceivedPrint> prints_;
    std::vector<std::string> queries_;
    std::vector<std::string> problems_;
};

}  // namespace zqsim
