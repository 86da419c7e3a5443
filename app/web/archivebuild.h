#pragma once

#include "app/web/zipwriter.h"

#include <QString>

class Response;

// One archive built for a browser, from its place in the archive folder to
// the answer. Refuses at once when the address or the folder has no room,
// stops the archive when the folder passes its quota while it grows, and
// removes it unless it was offered.
class ArchiveBuild {
public:
    // The quota is asked about each time this many more bytes went in.
    static constexpr qint64 quotaCheckBytes = 4 * 1024 * 1024;

    explicit ArchiveBuild(const QString &address);
    ~ArchiveBuild();
    ArchiveBuild(const ArchiveBuild &) = delete;
    ArchiveBuild &operator=(const ArchiveBuild &) = delete;

    // Takes a place and opens a fresh archive. False when there is nothing to
    // build: the refusal, or the failure to create the archive, is answered.
    bool start(Response *response);
    ZipWriter &zip() { return writer; }
    // Closes the archive and answers {"tempFile": name}; a failed close is
    // answered as fail() does.
    void offer(Response *response);
    // Removes the archive and answers 500 with text ("500 error" when empty),
    // or the refusal of a full folder when its quota stopped the archive.
    void fail(Response *response, const QString &text = QString());

    // The answers of a refusal: the status and a short text the page shows.
    static void answerBusy(Response *response, bool addressOnly);
    static void answerFull(Response *response);

private:
    void drop();

    QString address;
    QString name;
    ZipWriter writer;
    bool placed = false;
};
