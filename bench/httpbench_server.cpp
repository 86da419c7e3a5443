// Serves the HTTP server's answers for bench_http.sh: "/hello" (a small text)
// and "/file/NAME" (a file of the folder given), on 127.0.0.1 only, the way
// the TCP port serves browsers: the readiness stage, then the program's pool.
// Usage: httpbench_server PORT FOLDER
#include "core/openingreader.h"
#include "core/pathguard.h"
#include "core/platform/platform.h"
#include "core/readinessstage.h"
#include "core/tcpclient.h"
#include "core/threadpool.h"
#include "http/httpheadscanner.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"

#include <QString>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString folder;

void hello(Request *, Response *response) {
    response->writeString(QStringLiteral("hello"), Response::TEXT_CONTEXT_TYPE);
}

void file(Request *request, Response *response) {
    const QString name = request->getRequestURL().mid(QStringLiteral("/file/").size());
    const std::optional<QString> path = PathGuard::resolveInside(folder, name);
    if (!path) {
        response->write404();
        return;
    }
    response->writeFile(*path);
}

// The browser side of the TCP port's opening: four bytes, then the head.
class HeadReader : public OpeningReader {
public:
    Verdict judge(const QByteArray &taken, const char *waiting, int size) override {
        const int skip = std::max(0, std::min(size, 4 - static_cast<int>(taken.size())));
        if (taken.size() + skip < 4)
            return {Verdict::More, size};
        const int used = head.feed(waiting + skip, size - skip);
        return head.done() ? Verdict{Verdict::Complete, skip + used} : Verdict{Verdict::More, size};
    }
    bool completeAtEnd(const QByteArray &taken) const override { return taken.size() >= 4; }

private:
    HttpHeadScanner head;
};

} // namespace

int main(int argc, char **argv) {
    // As the program does, so that its cost is measured too.
    Platform::returnLargeBlocksWhenFreed();
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT FOLDER\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    folder = QString::fromLocal8Bit(argv[2]);
    HttpServer server;
    server.addPath(QStringLiteral("/hello"), hello);
    server.addPath(QStringLiteral("/file/*"), file);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    // As the hub: 20 workers that grow under load, and the readiness stage
    // that hands each connection on once its request head has arrived.
    ThreadPool pool(20, 131);
    ReadinessStage stage([] { return std::make_unique<HeadReader>(); },
                         [&](ReadinessStage::Opened &opened) {
                             auto client = std::shared_ptr<TCPClient>(std::move(opened.client));
                             auto slot = std::make_shared<ReadinessStage::WorkerSlot>(std::move(opened.slot));
                             pool.enqueue([&server, client, slot, bytes = std::move(opened.bytes),
                                           deadline = opened.deadline] {
                                 const QString text = QString::fromLatin1(bytes.left(4)).toUpper();
                                 if (text.startsWith(QLatin1String("GET")) ||
                                     text.startsWith(QLatin1String("POST")))
                                     server.newClient(client.get(), text, bytes.mid(4), deadline);
                                 if (client->getFd() >= 0)
                                     client->close();
                             });
                             return true;
                         });
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            stage.add(std::make_unique<TCPClient>(fd));
    }
}
