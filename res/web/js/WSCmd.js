// Command numbers of the "cmd" field of the WebSocket messages.
var WSCmd = {
    SEND_MSSAGE: 1,
    SYNC_DEVICE_LIST: 2,
    CHANGE_THEME: 3,
    DRAW_EVENT: 4,
    PING: 5,
    PONG: 6
};
