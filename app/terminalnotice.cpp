#include "app/terminalnotice.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "core/config.h"

QString TerminalNotice::startLine(bool webService, const QString &lanAddress, int port) {
    if (!webService) {
        return QStringLiteral("Quillmar: web service off");
    }
    if (!lanAddress.isEmpty()) {
        return QStringLiteral("Quillmar web address: ") + lanAddress;
    }
    return QStringLiteral("Quillmar: web service on, no local network address; this machine only: "
                          "http://127.0.0.1:%1/")
        .arg(port);
}

QString TerminalNotice::approvalQuestion(const QString &ip, const QString &settingsFile) {
    return QStringLiteral(
               "Quillmar: the browser at %1 asks for access, and no display shows the question.\n"
               "  To let browsers in without asking (then any browser that reaches this port gets in):\n"
               "  quit Quillmar (Ctrl+C), set open_web_service=true in %2,\n"
               "  start it again and reload the page in the browser.\n"
               "  浏览器 %1 请求访问，但没有显示器显示询问。免授权访问：退出 Quillmar（Ctrl+C），\n"
               "  在 %2 中设置 open_web_service=true，再重新启动，然后刷新浏览器中的页面。\n")
        .arg(ip, settingsFile);
}

bool TerminalNotice::withoutDisplay() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

void TerminalNotice::printStartLine(bool webService, const QString &lanAddress, int port) {
    std::fputs(qPrintable(startLine(webService, lanAddress, port) + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void TerminalNotice::printApprovalQuestion(const QString &ip) {
    if (!withoutDisplay()) {
        return;
    }
    const QString settingsFile =
        QDir(Config::instance()->snapshot().configDir).filePath(QStringLiteral("config.ini"));
    // One write, so that the block is not torn by other output.
    std::fputs(qPrintable(approvalQuestion(ip, QDir::toNativeSeparators(settingsFile))), stderr);
    std::fflush(stderr);
}
