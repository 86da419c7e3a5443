#include "core/config.h"

#include "core/mutils.h"
#include "core/platform/platform.h"
#include "core/privatefolder.h"
#include "core/utils.h"

#include "buildvalues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QPalette>
#include <QVariant>

#include <utility>
#include <vector>

namespace {

// Shared by storeMessageKey() and loadMessageKey(), which must agree on it for a key to survive
// the round trip.
const QString storageKey() {
    return QString::fromUtf8(BuildValues::storageKey);
}

// Every setting member beside its copy in Snapshot and its key in "config.ini"
// (null: not stored), so that snapshot() and update() cannot miss one.
template <typename T> struct Field {
    // Pointers to members, not to values: one table row serves whichever Config and Snapshot it is
    // applied to.
    T Config::*live;
    T Config::Snapshot::*copy;
    const char *key;
};

// A new setting needs a member in both structs and a row in the table of its type. init() doesn't
// use the tables, so it also needs its own read there.
const Field<QString> textFields[] = {
    {&Config::filePath, &Config::Snapshot::filePath, "filePath"},
    {&Config::userName, &Config::Snapshot::userName, "userName"},
    {&Config::uniqueUUid, &Config::Snapshot::uniqueUUid, "uniqueUUid"},
    {&Config::messageKey, &Config::Snapshot::messageKey, "messageKey"},
    {&Config::configDir, &Config::Snapshot::configDir, nullptr},
    {&Config::theme, &Config::Snapshot::theme, "theme"},
    {&Config::language, &Config::Snapshot::language, "language"},
};
const Field<int> numberFields[] = {
    {&Config::tcpPort, &Config::Snapshot::tcpPort, "tcpPort"},
    {&Config::udpPort, &Config::Snapshot::udpPort, "udpPort"},
};
const Field<bool> flagFields[] = {
    {&Config::receive_mute, &Config::Snapshot::receive_mute, "receive_mute"},
    {&Config::enc_data, &Config::Snapshot::enc_data, "enc_data"},
    {&Config::contextMenu, &Config::Snapshot::contextMenu, "contextMenu"},
    {&Config::web_service, &Config::Snapshot::web_service, "web_service"},
    {&Config::open_web_service, &Config::Snapshot::open_web_service, "open_web_service"},
    {&Config::accept_recv_files, &Config::Snapshot::accept_recv_files, "accept_recv_files"},
    {&Config::allow_background_running, &Config::Snapshot::allow_background_running,
     "allow_background_running"},
    {&Config::auto_start, &Config::Snapshot::auto_start, "auto_start"},
};

// Takes no lock itself: snapshot() holds the mutex around the calls.
template <typename T, size_t N>
void copyOut(const Config &config, Config::Snapshot &s, const Field<T> (&fields)[N]) {
    for (const Field<T> &f : fields)
        s.*f.copy = config.*f.live;
}

// Assigns what differs and records the key and the value to store.
template <typename T, size_t N>
void assignChanged(Config &config, const Config::Snapshot &s, const Field<T> (&fields)[N],
                   std::vector<std::pair<QString, QVariant>> &stores) {
    for (const Field<T> &f : fields) {
        // Equal values are skipped, so a change of tcpPort from 5856 to 6000 records just the pair
        // "tcpPort", 6000.
        if (config.*f.live == s.*f.copy)
            continue;
        config.*f.live = s.*f.copy;
        // The recorded value is the plain one, also for the message key; update() encodes it
        // before it reaches the file.
        if (f.key != nullptr)
            stores.emplace_back(QString::fromLatin1(f.key), QVariant::fromValue(s.*f.copy));
    }
}

} // namespace

Config *Config::instance() {
    // Function-local static: its first construction is thread-safe.
    static Config config;
    return &config;
}

Config::Config() : messageKey(storeMessageKey(QString::fromUtf8(BuildValues::defaultMessageKey))) {}

Config::~Config() = default;

QString Config::storeMessageKey(const QString &key) {
    return QString::fromLatin1(mUtils::encMessage(key, storageKey()));
}

QString Config::loadMessageKey(const QString &stored) {
    return mUtils::decMessage(stored, storageKey());
}

void Config::init() {
    const QString home = QDir::homePath();
    const QString dir = home + QStringLiteral("/.Quillmar");
    // At every start, also for a folder and files made before with wider modes.
    PrivateFolder::secure(dir);
    const QString settingsPath = dir + QStringLiteral("/config.ini");
    // QSettings writes through a new file that takes the mode of the one it
    // replaces; without one it would be 0666 less the umask.
    Platform::makeFilePrivate(settingsPath, true);

    settingsFile = std::make_unique<QSettings>(settingsPath, QSettings::IniFormat);
    QSettings &s = *settingsFile;
    const QString defaultStoredKey = storeMessageKey(QString::fromUtf8(BuildValues::defaultMessageKey));

    {
        QMutexLocker lock(&mutex);
        configDir = dir;
        // Linux: the home folder, not "C:/Quillmar/", which would make a folder
        // named "C:" wherever the program was started.
        filePath = s.value(QStringLiteral("filePath"), home + QStringLiteral("/Quillmar/")).toString();
        userName = s.value(QStringLiteral("userName"), QDir(home).dirName()).toString();
        uniqueUUid = s.value(QStringLiteral("uniqueUUid"), QString()).toString();
        tcpPort = s.value(QStringLiteral("tcpPort"), 5856).toInt();
        udpPort = s.value(QStringLiteral("udpPort"), 4573).toInt();
        receive_mute = s.value(QStringLiteral("receive_mute"), false).toBool();
        enc_data = s.value(QStringLiteral("enc_data"), false).toBool();
        contextMenu = s.value(QStringLiteral("contextMenu"), true).toBool();
        web_service = s.value(QStringLiteral("web_service"), true).toBool();
        open_web_service = s.value(QStringLiteral("open_web_service"), false).toBool();
        accept_recv_files = s.value(QStringLiteral("accept_recv_files"), true).toBool();
        allow_background_running = s.value(QStringLiteral("allow_background_running"), false).toBool();
        auto_start = s.value(QStringLiteral("auto_start"), false).toBool();
        const QString storedKey = s.value(QStringLiteral("messageKey"), defaultStoredKey).toString();
        theme = s.value(QStringLiteral("theme"), QString()).toString();
        language = s.value(QStringLiteral("language"), QStringLiteral("zh_CN")).toString();

        if (uniqueUUid.isEmpty()) {
            uniqueUUid = Utils::getUUID();
            s.setValue(QStringLiteral("uniqueUUid"), uniqueUUid);
        }
        messageKey = loadMessageKey(storedKey);
    }

    const QString receiveFolder = snapshot().filePath;
    mUtils::createMultipleFolders(receiveFolder);
    mUtils::createMultipleFolders(receiveFolder + QStringLiteral("/.cache"));

    leftBubbleBrush = QBrush(Qt::white);
    rightBubbleBrush = QBrush(Qt::white);
    selectionBackgroundColor = QColor(QStringLiteral("#cceaff"));
    selectionColor = QColor(Qt::white);
    buttonColor = QColor(QStringLiteral("#2F62C8"));
    buttonTextColor = QColor(Qt::white);
    linkColor = QColor(QStringLiteral("#2F62C8"));
    textColor = QColor(QStringLiteral("#1A1C1E"));
    successColor = QColor(QStringLiteral("#2E7D32"));
    failureColor = QColor(QStringLiteral("#D32F2F"));
    // Both bubbles are white until a sheet colours them: one's own texts take
    // the incoming side's colours.
    rightSizeColor = textColor;
    rightSuccessColor = successColor;
    rightFailureColor = failureColor;

    setTheme(snapshot().theme);
}

void Config::setTheme(const QString &name) {
    const QString resolved =
        name.isEmpty() ? (mUtils::isDarkMode() ? QStringLiteral("dark") : QStringLiteral("light")) : name;
    QFile sheet(QStringLiteral(":/style/style/style_") + resolved + QStringLiteral(".qss"));
    if (!sheet.open(QIODevice::ReadOnly))
        return;
    styleSheet = QString::fromUtf8(sheet.readAll());

    leftBubbleBrush = QBrush(mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("ChatBubbleLeft"),
                                                              QStringLiteral("background-color")));
    rightBubbleBrush = QBrush(mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("ChatBubbleRight"),
                                                               QStringLiteral("background-color")));
    selectionBackgroundColor = mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("QLineEdit"),
                                                                QStringLiteral("selection-background-color"));
    selectionColor = mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("QLineEdit"),
                                                      QStringLiteral("selection-color"));
    buttonColor = mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("QPushButton"),
                                                   QStringLiteral("background-color"));
    buttonTextColor =
        mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("QPushButton"), QStringLiteral("color"));
    linkColor = mUtils::parseColorFromStyleSheet(styleSheet, QStringLiteral("Link"), QStringLiteral("color"));

    // Each text reaches 4.5:1 against the bubble it is painted on: the status
    // colours against the incoming bubble, the right* ones against one's own
    // (the same blue in the light and dark sheets).
    rightSizeColor = QColor(QStringLiteral("#E4ECFB"));
    rightSuccessColor = QColor(QStringLiteral("#D5F5D8"));
    rightFailureColor = QColor(QStringLiteral("#FFE0DD"));
    if (resolved == QLatin1String("dark")) {
        textColor = QColor(QStringLiteral("#E3E3E3"));
        successColor = QColor(QStringLiteral("#81C784"));
        failureColor = QColor(QStringLiteral("#FF8A80"));
    } else if (resolved == QLatin1String("emerald")) {
        textColor = QColor(QStringLiteral("#1A1C1E"));
        successColor = QColor(QStringLiteral("#B45309"));
        failureColor = QColor(QStringLiteral("#C62828"));
        rightSizeColor = QColor(QStringLiteral("#E3F1E4"));
        rightSuccessColor = QColor(QStringLiteral("#C8E6C9"));
        rightFailureColor = QColor(QStringLiteral("#FFCDD2"));
        leftBubbleBrush = QBrush(QColor(QStringLiteral("#FFFFFF")));
        rightBubbleBrush = QBrush(QColor(QStringLiteral("#256B29")));
    } else {
        textColor = QColor(QStringLiteral("#1A1C1E"));
        successColor = QColor(QStringLiteral("#2E7D32"));
        failureColor = QColor(QStringLiteral("#D32F2F"));
    }

    // The core links no Widgets: the property reaches QApplication::setStyleSheet
    // through the meta-object when the application object is a QApplication.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty("styleSheet", styleSheet);
    // Style sheets cannot colour the links of rich-text labels: the palette does.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
        QPalette palette = QGuiApplication::palette();
        palette.setColor(QPalette::Link, linkColor);
        palette.setColor(QPalette::LinkVisited, linkColor);
        QGuiApplication::setPalette(palette);
    }
}

Config::Snapshot Config::snapshot() const {
    // One lock spans all three tables, so the copy can't mix values from before and after an
    // update().
    QMutexLocker lock(&mutex);
    Snapshot s;
    copyOut(*this, s, textFields);
    copyOut(*this, s, numberFields);
    copyOut(*this, s, flagFields);
    return s;
}

void Config::update(const std::function<void(Snapshot &)> &change) {
    // One writer at a time from copy to store, so two updates cannot store
    // their keys in the opposite order of their assignments.
    QMutexLocker writer(&fileMutex);
    Snapshot changed = snapshot();
    // Runs with fileMutex held but `mutex` free: change may call snapshot(), but a nested update()
    // would deadlock.
    change(changed);
    std::vector<std::pair<QString, QVariant>> stores;
    {
        // Held for the assignments alone, so readers never wait for the file. The order is
        // fileMutex first, then `mutex`; taking them the other way round elsewhere could deadlock.
        QMutexLocker lock(&mutex);
        assignChanged(*this, changed, textFields, stores);
        assignChanged(*this, changed, numberFields, stores);
        assignChanged(*this, changed, flagFields, stores);
    }
    // Also ends here when just configDir changed, since its null key records nothing to store.
    if (!settingsFile || stores.empty())
        return;
    for (auto &store : stores) {
        // Encoded on the way out, matching the loadMessageKey() call in init(); the member keeps
        // the plain key.
        if (store.first == QLatin1String("messageKey"))
            store.second = storeMessageKey(store.second.toString());
        settingsFile->setValue(store.first, store.second);
    }
    // Writes the file now instead of leaving it to QSettings' own later flush, and still under
    // fileMutex.
    settingsFile->sync();
}
