// Chat with the desktop and its devices, the WebSocket connection, uploads and
// the drawing board. Every name and text that arrives is inserted as text.
var QuillmarChat = (function () {
    var PING_INTERVAL = 30000;
    var RECONNECT_DELAY = 5000;
    var CLIP_HOLD = 500;
    var STORE_KEY = 'chatMessages';
    var NO_SAVE_KEY = 'chatNoSave';

    var socket = null;
    var connected = false;
    var everClosed = false;
    var closeNoticeShown = false;
    var pingTimer = null;
    var reconnectTimer = null;
    var devices = [];
    var counter = 0;
    var selecting = false;
    var pendingFiles = [];
    var drawHandlers = [];


    // ---- stored items ----

    function storedItems() {
        try {
            var list = JSON.parse(localStorage.getItem(STORE_KEY) || '[]');
            return Array.isArray(list) ? list : [];
        } catch (e) {
            return [];
        }
    }

    function storeItems(list) {
        localStorage.setItem(STORE_KEY, JSON.stringify(list));
    }

    function noSave() {
        return localStorage.getItem(NO_SAVE_KEY) === '1';
    }

    function nextId() {
        if (counter === 0) {
            storedItems().forEach(function (item) {
                var n = parseInt(String(item._id || '').replace('chat-msg-', ''), 10);
                if (n > counter) {
                    counter = n;
                }
            });
        }
        counter += 1;
        return 'chat-msg-' + counter;
    }

    // ---- drawing one item ----

    function renderItem(item) {
        var row = $('<div class="qm-msg"></div>').toggleClass('qm-msg-left', !!item.isLeft)
            .toggleClass('qm-msg-right', !item.isLeft).attr('data-id', item._id);
        var avatar = $('<img class="qm-msg-avatar" alt="">')
            .attr('src', '/drawable?name=' + (Number(item.devType) === 0 ? 'ic_phone' : 'ic_win'));
        var body = $('<div class="qm-msg-body"></div>');
        body.append($('<div class="qm-msg-name"></div>').text(String(item.devName || '')));
        var bubble = $('<div class="qm-msg-bubble"></div>');
        var type = Number(item.messageType);
        var message = String(item.message === undefined ? '' : item.message);
        var path = String(item.filePath || '');
        if (type === 1) {
            var url = fileUrl(message, path);
            bubble.addClass('qm-msg-picture').append($('<img alt="">').on('load', keepAtEnd).attr('src', url));
            bubble.on('click', function () {
                if (!selecting) {
                    window.open(url, '_blank', 'noopener');
                }
            });
        } else if (type === 2) {
            var isFile = item.isFile !== false;
            var box = $('<div class="qm-msg-file"></div>');
            box.append($('<img alt="">').attr('src', isFile ? '/drawable?name=rc_file_blue_icon'
                : '/images/wenjianjia_60.png'));
            var info = $('<div class="qm-msg-file-info"></div>');
            info.append($('<div class="qm-msg-file-name"></div>').text(message));
            info.append($('<div class="qm-msg-file-size"></div>').text(String(item.fileSize || '')));
            box.append(info);
            bubble.addClass('qm-msg-filebox').append(box);
            bubble.on('click', function () {
                // Items announced without a path on this desktop have nothing to open.
                if (selecting || !path) {
                    return;
                }
                if (isFile) {
                    window.open(fileUrl(message, path), '_blank', 'noopener');
                } else {
                    Quillmar.openFolder(path);
                }
            });
        } else {
            bubble.addClass('qm-msg-text').text(message);
        }
        body.append(bubble);
        row.append(avatar).append(body);
        if (item.isClip) {
            row.addClass('qm-msg-clip');
        }
        return row;
    }

    // The list keeps to its end while the reader is there, also when a picture
    // finishes loading after its item was added.
    var atEnd = true;
    var ownScrollTop = -1;

    function scrollToEnd() {
        var list = document.getElementById('chatArea');
        list.scrollTop = list.scrollHeight;
        ownScrollTop = list.scrollTop;
        atEnd = true;
    }

    function keepAtEnd() {
        if (atEnd) {
            scrollToEnd();
        }
    }

    // Shows an item, and keeps it in local storage unless "不保存消息" is ticked;
    // with the box ticked every new item empties the store.
    function addItem(item) {
        item._id = nextId();
        if (noSave()) {
            storeItems([]);
        } else {
            var list = storedItems();
            list.push(item);
            storeItems(list);
        }
        $('#chatList').append(renderItem(item));
        scrollToEnd();
    }

    function showStored() {
        var list = $('#chatList').empty();
        storedItems().forEach(function (item) {
            list.append(renderItem(item));
        });
        scrollToEnd();
    }

    function deleteItems(ids) {
        var drop = {};
        ids.forEach(function (id) { drop[id] = true; });
        storeItems(storedItems().filter(function (item) { return !drop[item._id]; }));
        $('#chatList .qm-msg').each(function () {
            if (drop[$(this).attr('data-id')]) {
                $(this).remove();
            }
        });
    }

    function clearAll() {
        storeItems([]);
        $('#chatList').empty();
        notify('已清空所有消息', 'success');
    }

    // ---- multi-select ----

    function setSelecting(on) {
        selecting = on;
        $('#chatToolbar').toggle(on);
        $('#chatList').toggleClass('qm-selecting', on);
        if (!on) {
            $('#chatList .qm-msg').removeClass('qm-msg-selected');
        }
    }

    function deleteSelected() {
        var ids = $('#chatList .qm-msg-selected').map(function () { return $(this).attr('data-id'); }).get();
        if (ids.length === 0) {
            notify('请先选择要删除的消息', 'info');
            return;
        }
        deleteItems(ids);
        notify('已删除 ' + ids.length + ' 条消息', 'success');
        setSelecting(false);
    }

    // ---- sending ----

    function selectedDevice() {
        var address = $('#deviceSelect').val() || '';
        for (var i = 0; i < devices.length; i++) {
            if (devices[i].address === address) {
                return devices[i];
            }
        }
        return null;
    }

    function send(isClip) {
        var input = $('#chatInput');
        // Line breaks travel as "\r\n"; the text box itself keeps "\n".
        var text = String(input.val()).replace(/\r?\n/g, '\r\n');
        if (!connected) {
            notify('未连接客户端，请启动Quillmar后刷新页面！', 'danger');
            return;
        }
        if (text.length === 0) {
            notify('输入不能为空', 'danger');
            return;
        }
        var device = selectedDevice();
        var message = {
            cmd: WSCmd.SEND_MSSAGE,
            isLeft: false,
            devName: (device ? String(device.devName) : '所有设备') + ' ← 我',
            devType: 0,
            message: text,
            messageType: 0,
            selectedDevice: device ? String(device.address) : '',
            isClip: !!isClip
        };
        addItem($.extend({}, message));
        socket.send(JSON.stringify(message));
        input.val('');
    }

    function insertLineBreak(textarea) {
        var start = textarea.selectionStart;
        var end = textarea.selectionEnd;
        textarea.setRangeText('\r\n', start, end, 'end');
    }

    // ---- device list ----

    function setDevices(list) {
        devices = Array.isArray(list) ? list : [];
        var select = $('#deviceSelect');
        var current = select.val() || '';
        select.empty().append($('<option></option>').val('').text('所有设备'));
        var kept = false;
        devices.forEach(function (device) {
            var address = String(device.address);
            select.append($('<option></option>').val(address).text(String(device.devName)));
            if (address === current) {
                kept = true;
            }
        });
        select.val(kept ? current : '');
    }

    // ---- WebSocket ----

    function stopPing() {
        if (pingTimer) {
            clearInterval(pingTimer);
            pingTimer = null;
        }
    }

    function scheduleReconnect() {
        if (reconnectTimer) {
            return;
        }
        reconnectTimer = setTimeout(function () {
            reconnectTimer = null;
            connect();
        }, RECONNECT_DELAY);
    }

    function onCommand(data) {
        var command;
        try {
            command = JSON.parse(data);
        } catch (e) {
            return;
        }
        if (!command || typeof command !== 'object') {
            return;
        }
        switch (Number(command.cmd)) {
        case WSCmd.SEND_MSSAGE:
            addItem({
                isLeft: !!command.isLeft,
                devName: command.devName,
                devType: command.devType,
                message: command.message,
                messageType: command.messageType,
                filePath: command.filePath,
                fileSize: command.fileSize,
                isFile: command.isFile,
                isClip: !!command.isClip
            });
            break;
        case WSCmd.SYNC_DEVICE_LIST:
            setDevices(command.data);
            break;
        case WSCmd.CHANGE_THEME:
            Quillmar.themeChanged(String(command.theme));
            break;
        case WSCmd.DRAW_EVENT:
            drawHandlers.forEach(function (handler) { handler(command); });
            break;
        default:
            break;
        }
    }

    function connect() {
        var ws;
        try {
            ws = new WebSocket('ws://' + location.host + '/wss?token=' + encodeURIComponent(accessToken()));
        } catch (e) {
            console.error(e);
            scheduleReconnect();
            return;
        }
        socket = ws;
        ws.onopen = function () {
            connected = true;
            closeNoticeShown = false;
            stopPing();
            pingTimer = setInterval(function () {
                if (ws.readyState === WebSocket.OPEN) {
                    ws.send(JSON.stringify({cmd: WSCmd.PING}));
                }
            }, PING_INTERVAL);
            if (everClosed) {
                notify('已重新连接成功', 'success', 1500);
            }
            $('#disconnectDialog').modal('hide');
        };
        ws.onmessage = function (event) {
            onCommand(event.data);
        };
        ws.onerror = function () {
            connected = false;
            stopPing();
        };
        ws.onclose = function () {
            connected = false;
            stopPing();
            everClosed = true;
            if (!closeNoticeShown) {
                closeNoticeShown = true;
                notify('与客户端连接断开，正在尝试重连...', 'danger', 2000);
                $('#disconnectDialog').modal('show');
            }
            scheduleReconnect();
        };
    }

    // ---- uploads ----

    function showUploadText(text) {
        $('#uploadZoneText').text(text);
    }

    function chooseDevice(files) {
        pendingFiles = Array.prototype.slice.call(files || []);
        if (pendingFiles.length === 0) {
            return;
        }
        var choices = $('#deviceChoices').empty();
        choices.append($('<button type="button" class="list-group-item qm-device-choice"></button>')
            .attr('data-address', '').append($('<strong></strong>').text('本机设备')));
        devices.forEach(function (device) {
            choices.append($('<button type="button" class="list-group-item qm-device-choice"></button>')
                .attr('data-address', String(device.address))
                .append($('<strong></strong>').text(String(device.devName)))
                .append($('<span class="qm-device-ip"></span>').text(String(device.devIP))));
        });
        $('#uploadDialog').modal('hide');
        $('#deviceDialog').modal('show');
    }

    // The server stores one file per request body, so several files go as one
    // request each, one after the other.
    function uploadAll(files, address) {
        var url = address ? '/chatUploadFile?address=' + encodeURIComponent(address) : '/uploadFile';
        var index = 0;
        loading('show');
        function next() {
            if (index >= files.length) {
                loading('hide');
                return;
            }
            var form = new FormData();
            form.append('file', files[index]);
            index += 1;
            fetch(url, {method: 'POST', headers: {token: accessToken()}, body: form}).then(function (response) {
                // A refused upload is redirected (to "/"): the page follows it.
                if (response.redirected) {
                    loading('hide');
                    location.href = response.url;
                    return null;
                }
                return response.text().then(function (text) {
                    var status = response.status;
                    if ((status >= 200 && status <= 299) || status === 304) {
                        notify(text, 'success', 2000);
                    } else if (status === 500) {
                        notify(text, 'danger', 2000);
                    } else {
                        notify('上传文件失败', 'danger', 2000);
                    }
                    next();
                });
            }).catch(function () {
                notify('上传文件失败', 'danger', 2000);
                next();
            });
        }
        next();
    }

    function hasFiles(event) {
        var types = event.originalEvent && event.originalEvent.dataTransfer &&
            event.originalEvent.dataTransfer.types;
        return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
    }

    function bindUploads() {
        $('#uploadButton').on('click', function () {
            showUploadText('点击选择文件或者拖拽文件到此处');
            $('#uploadDialog').modal('show');
        });
        $('#uploadZone').on('click', function () {
            $('#uploadInput').val('').trigger('click');
        });
        $('#uploadInput').on('change', function () {
            chooseDevice(this.files);
        });
        $('#uploadZone').on('dragenter dragover', function (event) {
            event.preventDefault();
            $(this).addClass('qm-upload-over');
            showUploadText('松手即可上传');
        }).on('dragleave', function (event) {
            event.preventDefault();
            $(this).removeClass('qm-upload-over');
            showUploadText('拖拽到此处上传文件');
        }).on('drop', function (event) {
            event.preventDefault();
            $(this).removeClass('qm-upload-over');
            chooseDevice(event.originalEvent.dataTransfer.files);
        });

        var area = $('#chatArea');
        var depth = 0;
        area.on('dragenter', function (event) {
            if (!hasFiles(event)) {
                return;
            }
            event.preventDefault();
            depth += 1;
            area.addClass('qm-dragging');
        }).on('dragover', function (event) {
            if (hasFiles(event)) {
                event.preventDefault();
            }
        }).on('dragleave', function () {
            depth = Math.max(0, depth - 1);
            if (depth === 0) {
                area.removeClass('qm-dragging');
            }
        }).on('drop', function (event) {
            event.preventDefault();
            depth = 0;
            area.removeClass('qm-dragging');
            chooseDevice(event.originalEvent.dataTransfer.files);
        });

        $('#deviceChoices').on('click', '.qm-device-choice', function () {
            var files = pendingFiles;
            pendingFiles = [];
            $('#deviceDialog').modal('hide');
            uploadAll(files, $(this).attr('data-address'));
        });
    }

    // ---- binding ----

    function bindChat() {
        $('#chatArea').on('scroll', function () {
            // Our own scroll may be reported after a picture has grown the list.
            if (this.scrollTop !== ownScrollTop) {
                atEnd = this.scrollHeight - this.scrollTop - this.clientHeight < 24;
            }
        });
        var input = $('#chatInput');
        input.on('keydown', function (event) {
            if (event.key !== 'Enter' || event.isComposing) {
                return;
            }
            event.preventDefault();
            if (event.shiftKey) {
                insertLineBreak(this);
            } else {
                send(event.ctrlKey || event.metaKey);
            }
        });

        // Held for 500 ms or longer, the send button asks the receiver to copy the text.
        var pressedAt = 0;
        var button = $('#chatSend');
        button.on('pointerdown', function () {
            pressedAt = Date.now();
        }).on('click', function () {
            var held = pressedAt > 0 && Date.now() - pressedAt >= CLIP_HOLD;
            pressedAt = 0;
            send(held);
        });

        $('#chatNoSave').on('change', function () {
            localStorage.setItem(NO_SAVE_KEY, this.checked ? '1' : '0');
        });

        $('#chatList').on('contextmenu', '.qm-msg', function (event) {
            event.preventDefault();
            var id = $(this).attr('data-id');
            Quillmar.showContextMenu(event, [
                {text: '删除', action: function () { deleteItems([id]); }},
                {text: '多选', action: function () { setSelecting(true); }},
                {text: '清空所有消息', action: clearAll}
            ]);
        }).on('click', '.qm-msg', function () {
            if (selecting) {
                $(this).toggleClass('qm-msg-selected');
            }
        });
        $('#chatSelectAll').on('click', function () {
            $('#chatList .qm-msg').addClass('qm-msg-selected');
        });
        $('#chatDeleteSelected').on('click', deleteSelected);
        $('#chatCancelSelect').on('click', function () { setSelecting(false); });
    }

    // ---- drawing board ----

    function toSigned(hex) {
        var rgb = parseInt(hex.replace('#', ''), 16);
        return (0xFF000000 | rgb) | 0;
    }

    function fromSigned(value) {
        var rgb = (Number(value) >>> 0) & 0xFFFFFF;
        return '#' + ('000000' + rgb.toString(16)).slice(-6);
    }

    function fitCanvas(canvas) {
        var rect = canvas.parentNode.getBoundingClientRect();
        if (canvas.width !== Math.round(rect.width) || canvas.height !== Math.round(rect.height)) {
            canvas.width = Math.round(rect.width);
            canvas.height = Math.round(rect.height);
        }
    }

    function stroke(context, from, to, color, width) {
        context.strokeStyle = color;
        context.lineWidth = width;
        context.lineCap = 'round';
        context.lineJoin = 'round';
        context.beginPath();
        context.moveTo(from.x * context.canvas.width, from.y * context.canvas.height);
        context.lineTo(to.x * context.canvas.width, to.y * context.canvas.height);
        context.stroke();
    }

    function bindDrawing() {
        var canvas = document.getElementById('drawCanvas');
        var remote = document.getElementById('drawRemote');
        var context = canvas.getContext('2d');
        var remoteContext = remote.getContext('2d');
        var last = null;
        var remoteLast = null;

        function point(event) {
            var rect = canvas.getBoundingClientRect();
            return {
                x: Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width)),
                y: Math.min(1, Math.max(0, (event.clientY - rect.top) / rect.height))
            };
        }

        function emit(action, p) {
            if (!connected) {
                return;
            }
            socket.send(JSON.stringify({
                cmd: WSCmd.DRAW_EVENT, action: action, x: p.x, y: p.y,
                color: toSigned($('#drawColor').val()),
                strokeWidth: Math.min(20, Math.max(1, parseInt($('#drawWidth').val(), 10) || 3)),
                from: 'web'
            }));
        }

        canvas.addEventListener('pointerdown', function (event) {
            fitCanvas(canvas);
            canvas.setPointerCapture(event.pointerId);
            last = point(event);
            emit('start', last);
        });
        canvas.addEventListener('pointermove', function (event) {
            if (!last) {
                return;
            }
            var p = point(event);
            stroke(context, last, p, $('#drawColor').val(), parseInt($('#drawWidth').val(), 10) || 3);
            last = p;
            emit('move', p);
        });
        function end(event) {
            if (!last) {
                return;
            }
            emit('end', point(event));
            last = null;
        }
        canvas.addEventListener('pointerup', end);
        canvas.addEventListener('pointercancel', end);

        $('#drawClear').on('click', function () {
            context.clearRect(0, 0, canvas.width, canvas.height);
            remoteContext.clearRect(0, 0, remote.width, remote.height);
            if (connected) {
                socket.send(JSON.stringify({cmd: WSCmd.DRAW_EVENT, action: 'clear', from: 'web'}));
            }
        });

        drawHandlers.push(function (command) {
            if (command.from === 'web') {
                return;
            }
            fitCanvas(remote);
            var p = {x: Number(command.x), y: Number(command.y)};
            if (command.action === 'clear') {
                remoteContext.clearRect(0, 0, remote.width, remote.height);
                remoteLast = null;
            } else if (command.action === 'start') {
                remoteLast = p;
            } else if (command.action === 'move' && remoteLast) {
                var width = Math.min(20, Math.max(1, Number(command.strokeWidth) || 3));
                stroke(remoteContext, remoteLast, p, fromSigned(command.color), width);
                remoteLast = p;
            } else if (command.action === 'end') {
                remoteLast = null;
            }
        });
    }

    return {
        init: function () {
            $('#chatNoSave').prop('checked', noSave());
            bindChat();
            bindUploads();
            bindDrawing();
        },
        connect: connect,
        showStored: showStored,
        leave: function () { setSelecting(false); },
        isConnected: function () { return connected; },
        fitDrawing: function () {
            fitCanvas(document.getElementById('drawCanvas'));
            fitCanvas(document.getElementById('drawRemote'));
        }
    };
})();
