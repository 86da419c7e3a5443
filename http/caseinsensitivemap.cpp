/*
 * Lookup and insertion both go through the map's case-blind comparator, so inserting "HOST" after
 * "Host" replaces the value under "Host".
 */
#include "http/caseinsensitivemap.h"

void CaseInsensitiveMap::insert(const QString &key, const QString &value) {
    const auto it = entries.find(key);
    if (it != entries.end())
        it->second = value;
    else
        entries.emplace(key, value);
}

QString CaseInsensitiveMap::value(const QString &key, const QString &defaultValue) const {
    const auto it = entries.find(key);
    // A stored empty value is returned as it is; the default stands in only for a missing key.
    return it != entries.end() ? it->second : defaultValue;
}

bool CaseInsensitiveMap::contains(const QString &key) const {
    return entries.find(key) != entries.end();
}
