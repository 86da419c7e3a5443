#pragma once

#include <QString>

// The settings folder and what it holds (the settings file with the message
// key, the history, the browsers' tokens): readable by its owner only, also
// when it existed before with wider modes and whatever the umask.
class PrivateFolder {
public:
    PrivateFolder() = delete;

    // Makes the folder 0700 (creating it when missing) and takes group and
    // others' permissions from every regular file directly in it. Links in it
    // are left alone.
    static bool secure(const QString &folder);

    // Before an SQLite file is opened: creates it empty (a valid database) and
    // 0600 when missing, so SQLite, which gives its journals the mode of the
    // database file, never makes one readable by others; makes an existing one
    // and any journal left beside it private.
    static bool prepareDatabase(const QString &file);
};
