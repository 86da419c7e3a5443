#pragma once

#include <QtGlobal>

// A positioned byte source or sink that transfers read what they send from and
// write what they receive to.
class IOInter {
public:
    virtual ~IOInter() = default;

    virtual qint64 setSeek(qint64 position) = 0;
    virtual qint64 getSeek() const = 0;
    virtual int read(void *buffer, int len) = 0;
    virtual int write(const char *data, int len) = 0;
    virtual qint64 getFileSize() const = 0;
    virtual void close() = 0;

protected:
    IOInter() = default;
    IOInter(const IOInter &) = delete;
    IOInter &operator=(const IOInter &) = delete;
};
