#include "app/web/archivebuild.h"

#include "app/web/archivefolder.h"
#include "http/response.h"

#include <QJsonDocument>
#include <QJsonObject>

ArchiveBuild::ArchiveBuild(const QString &address) : address(address) {}

ArchiveBuild::~ArchiveBuild() {
    drop();
}

void ArchiveBuild::answerBusy(Response *response, bool addressOnly) {
    // 429 when this address has its share, 503 when all places are taken.
    if (addressOnly)
        response->setStatus(429, QStringLiteral("Too Many Requests"));
    else
        response->setStatus(503, QStringLiteral("Service Unavailable"));
    response->writeString(QStringLiteral("打包任务过多，请稍后再试"), Response::TEXT_CONTEXT_TYPE);
}

void ArchiveBuild::answerFull(Response *response) {
    response->setStatus(507, QStringLiteral("Insufficient Storage"));
    response->writeString(QStringLiteral("打包空间不足，请稍后再试"), Response::TEXT_CONTEXT_TYPE);
}

bool ArchiveBuild::start(Response *response) {
    switch (ArchiveFolder::instance().begin(address, name)) {
    case ArchiveFolder::Refusal::None:
        break;
    case ArchiveFolder::Refusal::AddressBusy:
        answerBusy(response, true);
        return false;
    case ArchiveFolder::Refusal::AllBusy:
        answerBusy(response, false);
        return false;
    case ArchiveFolder::Refusal::Full:
        answerFull(response);
        return false;
    }
    placed = true;
    writer.setGrowthCheck([this] { return ArchiveFolder::instance().withinQuota(name); }, quotaCheckBytes);
    if (!writer.open(ArchiveFolder::pathOf(name))) {
        fail(response);
        return false;
    }
    return true;
}

void ArchiveBuild::offer(Response *response) {
    if (!writer.close()) {
        fail(response);
        return;
    }
    ArchiveFolder::instance().finish(name);
    placed = false;
    const QJsonObject answer{{QStringLiteral("tempFile"), name}};
    response->writeString(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
}

void ArchiveBuild::fail(Response *response, const QString &text) {
    const bool full = writer.wasStopped();
    // Gone before the answer: a page that is told of the failure finds nothing left.
    drop();
    if (full)
        answerFull(response);
    else if (text.isEmpty())
        response->write500();
    else
        response->write500(text);
}

void ArchiveBuild::drop() {
    if (writer.isOpen())
        writer.close();
    if (placed)
        ArchiveFolder::instance().abandon(name);
    placed = false;
}
