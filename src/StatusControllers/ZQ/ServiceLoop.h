// The service thread of one printer: about once a second it looks at the
// request files, and while the printer is not yet identified, has no queue,
// or someone asked for fresh information, it makes a pass over the printer:
// serial number and model (once), the print queue (once), and the printer
// information file.
#pragma once

#include <chrono>

#include "DeviceRecord.h"
#include "UsbDevice.h"

void* thread_function(void* record);
// One pass: opens the printer, deals with each of its interfaces, closes it,
// and deletes the one-shot requests among record->requests once the pass
// has served them (written the information file).
void PassOverPrinter(thdata* record);
void dealWithInterface(usb::Interface* interface, thdata* record);

// How long lpadmin may take to create a queue.
inline constexpr std::chrono::seconds kLpadminTimeLimit{60};

// The printer's print queue: found among the existing ones, or created.
void SetUpQueue(thdata* record);
