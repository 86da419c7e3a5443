#include "core/platform/platform.h"

#include "core/platform/linuxfiles_linux.h"

#include <QStandardPaths>

namespace {

QString dataHome() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString dolphinFile() {
    return dataHome() + QStringLiteral("/kio/servicemenus/quillmar-send.desktop");
}
QString nautilusFile() {
    return dataHome() + QStringLiteral("/nautilus/scripts/通过Quillmar发送");
}
QString nemoFile() {
    return dataHome() + QStringLiteral("/nemo/actions/quillmar-send.nemo_action");
}

// One argument for /bin/sh, in single quotes (inside which nothing is special).
QString shellQuote(const QString &argument) {
    QString inner = argument;
    inner.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Desktop-entry values are one line.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

bool writeFile(const QString &path, const QString &content, bool executable) {
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    return LinuxFiles::writeAtomically(path, content.toUtf8(), permissions);
}

QString dolphinEntry(const QString &program, const QString &menuText) {
    // KIO expands %F into one argument per chosen path; no shell runs.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "MimeType=all/all;\n"
                          "Actions=sendWithQuillmar;\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "X-KDE-Priority=TopLevel\n"
                          "\n"
                          "[Desktop Action sendWithQuillmar]\n"
                          "Name=%1\n"
                          "Icon=document-send\n"
                          "Exec=%2 %F\n")
        .arg(oneLine(menuText), Platform::desktopExecQuote(program));
}

QString nautilusScript(const QString &program) {
    // Nautilus runs the script in the shown folder with the chosen names as
    // arguments, relative to it. Each name stays one quoted argument ("$1",
    // "$@") and is made absolute, so none can pass for an option.
    return QStringLiteral("#!/bin/sh\n"
                          "# Written by Quillmar: sends the chosen files and folders with it.\n"
                          "n=$#\n"
                          "while [ \"$n\" -gt 0 ]; do\n"
                          "    case \"$1\" in\n"
                          "        /*) set -- \"$@\" \"$1\" ;;\n"
                          "        *) set -- \"$@\" \"$PWD/$1\" ;;\n"
                          "    esac\n"
                          "    shift\n"
                          "    n=$((n - 1))\n"
                          "done\n"
                          "exec %1 \"$@\"\n")
        .arg(shellQuote(program));
}

QString nemoAction(const QString &program, const QString &menuText) {
    // Nemo puts the chosen paths in for %F and splits the line into arguments
    // the way a shell would, without running one, so no name is ever executed;
    // the program path is single-quoted for that split.
    return QStringLiteral("[Nemo Action]\n"
                          "Active=true\n"
                          "Name=%1\n"
                          "Comment=%1\n"
                          "Icon-Name=document-send\n"
                          "Selection=notnone\n"
                          "Extensions=any;\n"
                          "Exec=%2 %F\n")
        .arg(oneLine(menuText), shellQuote(program));
}

} // namespace

namespace Platform {

QStringList fileManagerEntryFiles() {
    return {dolphinFile(), nautilusFile(), nemoFile()};
}

bool setFileManagerEntries(bool enable, const QString &programPath, const QString &menuText) {
    if (!enable) {
        bool removed = true;
        for (const QString &path : fileManagerEntryFiles())
            removed = LinuxFiles::removeIfPresent(path) && removed;
        return removed;
    }
    if (programPath.isEmpty())
        return false;
    bool written = writeFile(dolphinFile(), dolphinEntry(programPath, menuText), true);
    written = writeFile(nautilusFile(), nautilusScript(programPath), true) && written;
    // Nemo would read a "%" in the program path as one of its own tokens: no
    // Nemo action then, rather than one that runs something else.
    if (programPath.contains(QLatin1Char('%'))) {
        LinuxFiles::removeIfPresent(nemoFile());
        return false;
    }
    return writeFile(nemoFile(), nemoAction(programPath, menuText), false) && written;
}

} // namespace Platform
