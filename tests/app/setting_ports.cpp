// A port changed in the settings is listened on only from the next start:
// until then the local addresses, the web address and the texts sent to
// peers keep naming the ports the hub was built on. Runs with a veth pair in
// a network namespace of its own (with_veth.sh).
#include <QAction>
#include <QCheckBox>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUdpSocket>

#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/quillmarwindow.h"
#include "app/setting.h"
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/udpserver.h"
#include "dialogwatcher.h"
#include "protocol/quillmar.h"
#include "support/fakedesktop.h"

class TestSettingPorts : public QObject {
    Q_OBJECT

private:
    QTemporaryDir home;
    std::unique_ptr<FakeDesktop> desktop;

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        desktop = std::make_unique<FakeDesktop>();
        Config::instance()->init();
    }

    void changedPortsWaitForTheNextStart() {
        QuillmarWindow window;
        Quillmar hub(window.windowSignals(), LHttpServer::factory());
        QVERIFY(!hub.getMDevices().empty());
        for (const Device &local : hub.getMDevices())
            QCOMPARE(local.getDevPort(), 5856);

        window.findChild<QAction *>(QStringLiteral("setting"))->trigger();
        auto *dialog = window.findChild<Setting *>();
        QVERIFY(dialog);
        dialog->findChild<QTextEdit *>(QStringLiteral("tcpPort"))->setPlainText(QStringLiteral("6000"));
        dialog->findChild<QTextEdit *>(QStringLiteral("udpPort"))->setPlainText(QStringLiteral("6001"));
        dialog->close();

        // Stored for the next start ...
        QCOMPARE(Config::instance()->snapshot().tcpPort, 6000);
        QCOMPARE(Config::instance()->snapshot().udpPort, 6001);
        // ... while the rebuilt local addresses keep announcing the port listened on.
        QVERIFY(!hub.getMDevices().empty());
        for (const Device &local : hub.getMDevices())
            QCOMPARE(local.getDevPort(), 5856);
        auto *webService = window.findChild<QCheckBox *>(QStringLiteral("webService"));
        webService->click();
        webService->click();
        QVERIFY2(window.webAddress().endsWith(QStringLiteral(":5856")), qPrintable(window.webAddress()));

        // A text goes to the peer's UDP port this program listens on, not the new one.
        QUdpSocket newPort;
        QVERIFY(newPort.bind(QHostAddress(QStringLiteral("10.213.251.2")), 6001));
        Device peer;
        peer.setDevIp(QStringLiteral("10.213.251.2"));
        peer.setDevPort(5856);
        sockaddr_in from{};
        char buffer[4096];
        // The hub's own online notices came in on its socket first.
        while (hub.udpServer->recv(&from, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        hub.udpProtocol.broadcastMessage(&peer, QStringLiteral("hello"), false, false);
        int got = -1;
        for (int i = 0; i < 200 && got <= 0; ++i) {
            got = hub.udpServer->recv(&from, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                QTest::qWait(10);
        }
        QVERIFY(got > 4);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("vemt"));
        QVERIFY(!newPort.hasPendingDatagrams());
        hub.close();
    }
};

QTEST_MAIN(TestSettingPorts)
#include "setting_ports.moc"
