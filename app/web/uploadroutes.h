#pragma once

class Request;
class Response;

// Files from the browser: into the upload folder of this desktop, or relayed
// straight from the browser's connection to a device of the network.

// Multipart body with one file: "文件上传成功，大小: " + size.
void uploadFile(Request *request, Response *response);
// Query "address" (a key of the online map) and a multipart body with one
// file: the same text once the peer has it; 500 "所选设备不存在或者不在线", or
// "文件上传失败" for a device not online or a relay that did not deliver.
void chatUploadFile(Request *request, Response *response);
