// Serves the HTTP server's answers for bench_http.sh: "/hello" (a small text)
// and "/file/NAME" (a file of the folder given), on 127.0.0.1 only, with the
// pool size of the program (20 workers).
// Usage: httpbench_server PORT FOLDER
#include "core/pathguard.h"
#include "core/tcpclient.h"
#include "core/threadpool.h"
#include "http/httpserver.h"
#include "http/request.h"
#include "http/response.h"

#include <QString>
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

} // namespace

int main(int argc, char **argv) {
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
        ::listen(listener, 1024) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    ThreadPool pool(20);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        pool.enqueue([&server, fd] {
            auto client = std::make_unique<TCPClient>(fd);
            char head[4];
            // As the TCP port does: four bytes, upper-cased, then the hand-over.
            if (client->recvo(head, 4) == 4) {
                const QString text = QString::fromLatin1(head, 4).toUpper();
                if (text.startsWith(QLatin1String("GET")) || text.startsWith(QLatin1String("POST")))
                    server.newClient(client.get(), text);
            }
            if (client->getFd() >= 0)
                client->close();
        });
    }
}
