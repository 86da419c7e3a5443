#pragma once

#include <QString>

// One row of the token store; null marks a lookup that found nothing.
class Token {
public:
    Token() = default;
    explicit Token(bool null) : null(null) {}

    QString getToken() const { return token; }
    void setToken(const QString &value) { token = value; }
    QString getIp() const { return ip; }
    void setIp(const QString &value) { ip = value; }
    bool isCustom() const { return custom; }
    void setCustom(bool value) { custom = value; }
    bool isNull() const { return null; }
    void setNull(bool value) { null = value; }

private:
    QString token;
    QString ip;
    bool custom = false;
    bool null = false;
};
