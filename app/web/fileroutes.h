#pragma once

#include <QJsonArray>

class QDir;
class Request;
class Response;

// The liveness probe, the file browser of the whole machine, downloads and
// the static files of the web client.

void hello(Request *request, Response *response);
// Query "path": the file, with byte ranges; 404 for anything but a regular file.
void fileDownload(Request *request, Response *response);
// Body {"path", "isBack"}: {"list": [rows], "path": folder}.
void files(Request *request, Response *response);
// Appends one row per entry of dir to list, folders first, then by name.
void listDirectory(const QDir &dir, QJsonArray &list);

// Resources of the web client, looked up below ":/web/web" only.
void drawable(Request *request, Response *response);
void favicon(Request *request, Response *response);
void webResource(Request *request, Response *response);
void webPage(Request *request, Response *response);
