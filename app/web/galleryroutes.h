#pragma once

class Request;
class Response;

// The three routes of the picture gallery; they answer from the published
// gallery index (empty until the scan has finished) and never change it.

// POST {"folderIndex": n}: -1 lists the folders, n the pictures of folder n.
void galleryMedia(Request *request, Response *response);
// Query "index": a thumbnail of at most 200 by 200 pixels as JPEG, or 404;
// made once and kept, and 503 when the decode budget has no room in time.
void galleryImageLoad(Request *request, Response *response);
// POST {"list": [{"index", "isDirectory"}]}: packs the chosen folders and
// pictures into an archive of the archive folder and answers {"tempFile": name}.
void galleryCompressMedias(Request *request, Response *response);
