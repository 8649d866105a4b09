// A ZQ plugged in while the application runs becomes a printer of its own,
// as `zq-printer-app autoadd` would make it, without anyone typing that:
// PAPPL 1.3 adds printers only when asked.
#pragma once

#include <pappl/pappl.h>

namespace printerapp {

// Looks at the USB bus every few seconds; when the ZQs on it change, each
// one that has no printer yet (by its device URI, which holds its serial
// number) gets one, named after the model and, if needed, its serial.
void WatchForNewPrinters(pappl_system_t* system);

}  // namespace printerapp
