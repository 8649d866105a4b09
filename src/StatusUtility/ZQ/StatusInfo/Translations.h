// The status window's texts, looked up by key ("st_01000", "ms_00108",
// "mediaGroupTitle"...). They are Qt ID-based translations built into the
// program: English always, and the user's language above it when there is a
// catalogue for it. A key that no catalogue has a text for is shown as the
// key itself, so a missing text is visible rather than an empty field.
#pragma once

#include <QLocale>
#include <string>

class QCoreApplication;

namespace statusinfo {

// Installs the catalogues on the application: English underneath, then the
// first of the locale's languages that has a catalogue. Returns the name of
// that language ("en" when English alone).
QString InstallTranslations(QCoreApplication& application, const QLocale& locale = QLocale());
// Removes what InstallTranslations installed (for tests that switch).
void RemoveTranslations(QCoreApplication& application);

// The text of a key, or the key itself.
std::string LocalizedString(const std::string& key);

}  // namespace statusinfo
