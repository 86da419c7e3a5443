/*
 * Keeps one QTranslator for the whole process and reuses it: setLanguage() takes it out of the
 * application, loads the file of the new language, installs it again and stores the choice in the
 * settings.
 */
#include "app/translationmanager.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTranslator>

#include "core/config.h"

TranslationManager *TranslationManager::m_instance = nullptr;

TranslationManager::TranslationManager() : translator(new QTranslator(this)) {}

TranslationManager *TranslationManager::instance() {
    // GUI thread only; the manager lives until the process ends.
    if (m_instance == nullptr) {
        m_instance = new TranslationManager();
    }
    return m_instance;
}

QString TranslationManager::translationResource(const QString &language) {
    return QStringLiteral(":/translations/translations/quillmar_") + language + QStringLiteral(".qm");
}

void TranslationManager::setLanguage(const QString &newLanguage) {
    // The language starts as zh_CN, so reading that code from the settings ends here and writes
    // nothing back.
    if (newLanguage == language) {
        return;
    }
    QCoreApplication::removeTranslator(translator);
    // The source texts are Chinese, so zh_CN works with no translator installed.
    if (newLanguage != QStringLiteral("zh_CN") && translator->load(translationResource(newLanguage))) {
        QCoreApplication::installTranslator(translator);
    }
    language = newLanguage;

    Config::instance()->update([&newLanguage](Config::Snapshot &s) { s.language = newLanguage; });
}

void TranslationManager::loadLanguageFromSettings() {
    setLanguage(Config::instance()->snapshot().language);
}
