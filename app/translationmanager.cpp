#include "app/translationmanager.h"

#include <QCoreApplication>
#include <QMutexLocker>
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
    if (newLanguage == language) {
        return;
    }
    QCoreApplication::removeTranslator(translator);
    if (newLanguage != QStringLiteral("zh_CN") && translator->load(translationResource(newLanguage))) {
        QCoreApplication::installTranslator(translator);
    }
    language = newLanguage;

    Config *config = Config::instance();
    {
        QMutexLocker locker(&config->mutex);
        config->language = newLanguage;
    }
    if (config->settingsFile) {
        config->settingsFile->setValue(QStringLiteral("language"), newLanguage);
        config->settingsFile->sync();
    }
}

void TranslationManager::loadLanguageFromSettings() {
    Config *config = Config::instance();
    QString saved;
    {
        QMutexLocker locker(&config->mutex);
        saved = config->language;
    }
    setLanguage(saved);
}
