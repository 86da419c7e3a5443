#pragma once

#include <QString>

// What the program writes to its terminal: the start line with the web
// address, and, without a display, each browser-access question, which would
// otherwise wait on a window that nobody sees.
class TerminalNotice {
public:
    TerminalNotice() = delete;

    // lanAddress is the address the window shows (empty without a local
    // network address); port is the TCP port listened on.
    static QString startLine(bool webService, const QString &lanAddress, int port);
    // The question about the browser at ip and how to let browsers in without
    // one, naming the settings file.
    static QString approvalQuestion(const QString &ip, const QString &settingsFile);

    // True on Qt's offscreen platform: no window is seen.
    static bool withoutDisplay();
    static void printStartLine(bool webService, const QString &lanAddress, int port);
    // Writes approvalQuestion() to stderr when running without a display.
    static void printApprovalQuestion(const QString &ip);
};
