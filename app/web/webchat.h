#pragma once

class Request;
class Response;

// "/wss": one browser page's WebSocket conversation. The desktop pushes its
// commands to the page through the broadcasters; the page's chat texts are
// relayed to the chosen device, or to every device, and shown in the window.
void webSocketChat(Request *request, Response *response);

// Open conversations at most, and at most per client address; each holds a
// pool worker while its page is open, so an upgrade beyond either is answered
// 503 (the page retries).
constexpr int maxWebSocketConversations = 8;
constexpr int maxWebSocketConversationsPerAddress = 2;
int openWebSocketConversations();
