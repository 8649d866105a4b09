// The status window as its controller sees it. The controller decides every
// text, number and picture; a view only puts them on screen. The Qt window
// implements this, and tests put a recording fake in its place.
#pragma once

#include <string>

#include "StatusPresentation.h"

namespace statusinfo {

// The texts set once at launch: the level bar's three scale labels, the five
// group titles and the button's title.
struct StaticTexts {
    std::string percent0;
    std::string percent50;
    std::string percent100;
    std::string statusGroupTitle;
    std::string totalCountGroupTitle;
    std::string serialNoGroupTitle;
    std::string update;
    std::string firmVersionGroupTitle;
    std::string mediaGroupTitle;
};

// Everything a refresh writes into the window.
struct WindowContents {
    std::string mediaSize;   // media size group: the loaded media
    std::string mediaCount;  // "215 / 430  prints"
    double level = 0.0;      // level bar, 0 to 100
    StatusIcon icon = StatusIcon::Offline;
    std::string status;   // status text
    std::string message;  // message text; may hold two lines
    std::string totalCount;
    std::string serialNumber;
    std::string firmVersion;
    // How current the information is: empty while it is; otherwise that it
    // is out of date and since when, and that no fresh information can be
    // asked for. One line each.
    std::string informationAge;
};

class StatusView {
public:
    virtual ~StatusView() = default;

    virtual void SetWindowTitle(const std::string& title) = 0;
    // Loads the twelve status pictures; one that cannot be loaded shows as
    // nothing whenever its state is selected.
    virtual void SetIconImage() = 0;
    virtual void SetLevelRange(double minimum, double maximum) = 0;
    virtual void SetStaticTexts(const StaticTexts& texts) = 0;
    // Empties the media, count, status, message, information age, total
    // count, serial number and firmware texts until the first poll fills them.
    virtual void ClearFields() = 0;
    // Starts the repeating one-second timer that calls the controller's poll.
    // The first poll comes as soon as the application runs, so the window
    // opens with the printer's state rather than empty.
    virtual void StartPollTimer() = 0;
    // Brings the window to the front.
    virtual void ActivateApplication() = 0;
    // Ends the application; the controller's applicationWillTerminate runs
    // on the way out.
    virtual void Terminate() = 0;
    // Writes every changing field of the window and redraws the level bar.
    virtual void UpdateUI(const WindowContents& contents) = 0;
};

}  // namespace statusinfo
