/*
 * Installs English and then the locale's own catalogue as named QTranslator children of the
 * application, so RemoveTranslations can find and delete exactly those, and looks texts up by ID
 * through Qt.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QTranslator>

namespace statusinfo {

namespace {

constexpr const char* kCatalogue = "StatusInfoZQ";
constexpr const char* kFolder = ":/i18n";
// Marks these translators, so RemoveTranslations picks only them among the application's direct
// children.
constexpr const char* kTranslatorName = "statusinfo-translator";

QTranslator* NewTranslator(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    translator->setObjectName(kTranslatorName);
    return translator;
}

}  // namespace

QString InstallTranslations(QCoreApplication& application, const QLocale& locale) {
    // Removed first, so calling this again replaces the catalogues rather than stacking them.
    RemoveTranslations(application);
    // English underneath: a text missing from the user's language falls back
    // to English before it falls back to its key.
    QTranslator* english = NewTranslator(application);
    if (english->load(QString(kCatalogue) + "_en", kFolder)) QCoreApplication::installTranslator(english);

    QTranslator* own = NewTranslator(application);
    // When the locale's catalogue is English itself it is not installed twice; own is deleted and
    // "en" returned.
    if (own->load(locale, kCatalogue, "_", kFolder) && own->language() != english->language()) {
        QCoreApplication::installTranslator(own);
        return own->language();
    }
    delete own;
    return "en";
}

void RemoveTranslations(QCoreApplication& application) {
    const auto translators = application.findChildren<QTranslator*>(kTranslatorName, Qt::FindDirectChildrenOnly);
    for (QTranslator* translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

std::string LocalizedString(const std::string& key) { return qtTrId(key.c_str()).toStdString(); }

}  // namespace statusinfo
