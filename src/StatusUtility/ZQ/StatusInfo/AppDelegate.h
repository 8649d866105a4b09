// The controller of the status window for one printer. It never talks to the
// printer: the status daemon publishes the printer's state as the printer
// information file "ZQ_<serial>.log" in the cache folder, and this reads it
// once a second, turns it into texts, a picture and a level, and hands them
// to the view. It asks the daemon for fresh information through request
// files, and ends the application when the printer's queue disappears from
// the printing system.
//
// Plain C++: the window, the timer, the localised texts and the printer list
// come from outside (StatusView, Hooks, the poll's argument), so the whole
// behaviour can be driven by tests without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InformationAge.h"
#include "RequestFiles.h"
#include "StatusPresentation.h"
#include "StatusView.h"

namespace statusinfo {

// The names of the local print queues; none when the printing system could
// not be asked.
using PrinterNames = std::optional<std::vector<std::string>>;

class AppDelegate {
public:
    struct Hooks {
        // The localised text of a key; the key itself when it has no text.
        std::function<std::string(const std::string& key)> localizedString;
        // Whether anything is at a path (links followed).
        std::function<bool(const std::string& path)> fileExists;
        // The whole file as UTF-8 text; none when it is missing, is not ours
        // to read or is not valid UTF-8.
        std::function<std::optional<std::string>(const std::string& path)> readTextFile;
        // The pause before the one retry of a failed read.
        std::function<void()> pauseBeforeRetry;
        // When the file at a path (not a link's target) was last written;
        // none when that cannot be learnt.
        std::function<std::optional<Clock::time_point>(const std::string& path)> modificationTime;
        // The time now.
        std::function<Clock::time_point()> now;
    };
    // Hooks on the real file system, a 100 ms pause and texts that are their
    // own keys; callers replace what they need.
    static Hooks DefaultHooks();

    // arguments: the process's, [program, serial number, printer name].
    explicit AppDelegate(std::vector<std::string> arguments, Hooks hooks = DefaultHooks());

    // Launch: the UTIL request, titles, cleared fields, the offline
    // picture, the timer.
    void applicationWillFinishLaunching(StatusView& view);
    // Launched: asks the daemon for a first reading with the total count
    // (START_UTIL) and brings the window to the front.
    void applicationDidFinishLaunching();
    // The once-a-second poll. printers: the local print queues, asked
    // afresh for this poll. Ends the application when the window's printer
    // is not among them. Puts the UTIL request back when it has gone.
    void repeateMethod(const PrinterNames& printers);
    // Update button: asks the daemon to read the total print count.
    void updateButtonPushed();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // Every way out: removes the UTIL request, so that the daemon goes idle
    // and the launcher may open a new window for this printer.
    void applicationWillTerminate();

    // The refresh steps of a poll, in the order updateStatus runs them.
    void updateStatus();
    int getMediaSizeString();
    void getStatusMessageString();
    int getStatus();
    void updateUI(int percent);

    // Read-only views of the fields, for the window and for tests.
    const std::optional<std::string>& argSerialNo() const { return m_argSerialNo; }
    const std::optional<std::string>& logFilePath() const { return m_logFilePath; }
    const std::string& statusStr_Log() const { return m_statusStr_Log; }
    const std::string& messageStr_Log() const { return m_messageStr_Log; }
    const std::string& serialStr_Log() const { return m_serialStr_Log; }
    const std::string& sizeStr_Log() const { return m_sizeStr_Log; }
    const std::string& initialStr_Log() const { return m_initialStr_Log; }
    const std::string& remainStr_Log() const { return m_remainStr_Log; }
    const std::string& totalCountStr_Log() const { return m_totalCountStr_Log; }
    const std::string& firmVersion_Log() const { return m_firmVersion_Log; }
    const std::string& statusStr() const { return m_statusStr; }
    const std::string& messageStr() const { return m_messageStr; }
    const std::string& sizeStr() const { return m_sizeStr; }
    const std::string& totalCountStr() const { return m_totalCountStr; }
    const std::string& sizeDitailsStr() const { return m_sizeDitailsStr; }
    StatusIcon stsImg() const { return m_stsImg; }
    bool terminating() const { return terminating_; }
    // Whether the window's requests reach the daemon: UTIL is in place and
    // held, and no one-shot request is still waiting to be made.
    bool requestsInPlace() const { return utilInPlace_ && !startPending_ && !countPending_; }

private:
    // Reads the information file into the raw fields; false when there is
    // no file or it cannot be read twice in a row.
    bool ReadInformationFile();
    // Stores the value of every known key line in its raw field.
    void ParseInformationText(const std::string& text);
    // What the window shows when no information file can be read: the
    // printer offline, all other values empty.
    void SetOfflineFallback();
    bool PrinterListed(const PrinterNames& printers) const;
    // Puts the UTIL request in place (the cache folder too, when it has gone),
    // and makes the one-shot requests that could not be made before.
    void KeepRequests();
    // What the window says about how current its information is.
    std::string InformationAgeText() const;
    std::string Localized(const std::string& key) const;
    void Terminate();

    std::vector<std::string> arguments_;
    Hooks hooks_;
    StatusView* view_ = nullptr;  // the window, set at launch
    std::string windowTitle_;      // what the window's title was set to
    bool terminating_ = false;
    UtilRequest util_;
    bool utilInPlace_ = false;
    // One-shot requests that could not be made yet: tried again every poll.
    bool startPending_ = false;  // START_UTIL
    bool countPending_ = false;  // TC_UTIL
    // When the information file last read was written; none while no file
    // could be read.
    std::optional<Clock::time_point> informationWritten_;

    std::optional<std::string> m_argSerialNo;  // argument 1
    std::optional<std::string> m_logFilePath;  // this printer's information file
    // Raw values of the information file, quotes removed. Sticky: a key
    // missing from a file keeps the value of the last file that had it
    // (the daemon rewrites the file in place, so a read can catch it half
    // written); all are reset together only when no file can be read.
    std::string m_statusStr_Log;
    std::string m_messageStr_Log;
    std::string m_serialStr_Log;
    std::string m_sizeStr_Log;
    std::string m_initialStr_Log;
    std::string m_remainStr_Log;
    std::string m_totalCountStr_Log;
    std::string m_firmVersion_Log;
    // What is shown.
    std::string m_statusStr;
    std::string m_messageStr;
    std::string m_sizeStr;
    std::string m_totalCountStr;  // the last non-empty total count read
    std::string m_sizeDitailsStr;
    StatusIcon m_stsImg = StatusIcon::Offline;
};

}  // namespace statusinfo
