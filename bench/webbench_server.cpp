// The web service with all its routes on a loopback port, for bench_web.sh:
// HOME is the caller's (a scratch folder), open_web_service is on, and the
// port is printed on the first line. Runs until stdin closes.
#include "app/web/lhttpserver.h"
#include "core/config.h"
#include "core/platform/platform.h"
#include "support/loopbackhttp.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv) {
    // As the program does, so that its cost is measured too.
    Platform::returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    Config *config = Config::instance();
    config->init();
    {
        QMutexLocker lock(&config->mutex);
        config->open_web_service = true;
        if (argc > 1)
            config->filePath = QString::fromLocal8Bit(argv[1]);
    }
    LHttpServer web(nullptr);
    LoopbackHttp http(web.server);
    std::printf("%d\n", http.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
