#pragma once

#include <QString>
#include <map>

// Header names compare without letter case; the stored name keeps the case of
// its first insertion.
class CaseInsensitiveMap {
public:
    struct CaseInsensitiveComparator {
        bool operator()(const QString &a, const QString &b) const {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        }
    };

    void insert(const QString &key, const QString &value);
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    bool contains(const QString &key) const;
    int size() const { return static_cast<int>(entries.size()); }
    const std::map<QString, QString, CaseInsensitiveComparator> &map() const { return entries; }

private:
    std::map<QString, QString, CaseInsensitiveComparator> entries;
};
