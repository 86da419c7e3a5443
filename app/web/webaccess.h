#pragma once

#include "http/pathentry.h"

#include <QString>

class Request;
class Response;

// Access to the web service: the request filter, the first call of the page
// ("/initConfig") and the approval poll ("/checkPass").

// Refuses requests for another host name (DNS rebinding), cross-site posts
// and upgrades, and a "/initConfig" of any method that another origin sent
// (its Origin, or Sec-Fetch-Site other than same-origin or none) with 403;
// then, unless open_web_service is on, asks for an approved token on the
// protected paths (302 to "/" without one).
void webRequestFilter(Request *request, Response *response, HttpHandler handler);
void initConfig(Request *request, Response *response);
void checkPass(Request *request, Response *response);

// A Host header value this machine answers to: an IP literal, "localhost" or
// its own host name (also with ".local"), each with an optional port. A
// request without Host (null) is let through.
bool hostAllowed(const QString &host);
// The request's Origin is absent or "http://" + its Host.
bool originAllowed(const Request &request);
