#pragma once

class Request;
class Response;

// Archives of files and folders chosen in the file browser, and their one
// download.

// POST {"list": [paths]}: {"tempFile": name}; 500 "路径不存在" or "不支持的文件类型".
void compressFiles(Request *request, Response *response);
// Query "tempFile": the archive as an attachment, deleted once it was sent.
void downloadZipFile(Request *request, Response *response);
