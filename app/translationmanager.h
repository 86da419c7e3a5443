#pragma once

#include <QObject>
#include <QString>

class QTranslator;

// Switches the user interface between the Chinese source texts and the
// English translation, and records the choice in the settings.
class TranslationManager : public QObject {
    Q_OBJECT

public:
    static TranslationManager *instance();

    void setLanguage(const QString &language);
    void loadLanguageFromSettings();

    const QString &currentLanguage() const { return language; }

    // The compiled translation of a language code.
    static QString translationResource(const QString &language);

private:
    TranslationManager();

    static TranslationManager *m_instance;
    QTranslator *translator = nullptr;
    QString language = QStringLiteral("zh_CN");
};
