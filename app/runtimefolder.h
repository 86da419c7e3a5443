#pragma once

#include <QString>

// The per-user runtime folder of XDG_RUNTIME_DIR. Without one Qt warns at its
// first look and the single-instance socket moves; a private folder is chosen
// before the application object exists instead.
class RuntimeFolder {
public:
    RuntimeFolder() = delete;

    // The folder to use when XDG_RUNTIME_DIR holds current: current itself
    // when it is set; else tempRoot/runtime-<uid>, created when missing. A
    // folder is taken only when it is a real folder (not a link) owned by uid
    // with mode 0700; one that is not is left alone for the next name,
    // runtime-<uid>-1 to runtime-<uid>-<maxTries - 1>, so that every launch of
    // the user still finds the same one. Empty when none is fit, or when
    // tempRoot is not an absolute path.
    static constexpr int maxTries = 16;
    static QString choose(const QString &current, const QString &tempRoot, unsigned int uid);
    // Sets XDG_RUNTIME_DIR to choose()'s folder under the temporary folder
    // when it is missing or empty; under /tmp when TMPDIR names no folder.
    static void ensure();
};
