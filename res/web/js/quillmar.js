// Start-up, approval, navigation, themes, the file browser, the gallery, the
// app list, ZIP downloads and context menus. Names from the desktop are always
// inserted as text; URLs are built with encodeURIComponent.
var Quillmar = (function () {
    var PASS_POLL = 2000;
    var THEME_NAMES = {light: '浅色', dark: '暗色', emerald: '翠绿', follow_system: '跟随系统'};

    var rootPath = '/';
    var menus = [];
    var defaultPage = null;
    var currentPage = null;
    var shownScreens = 0;
    var thumbObserver = null;
    var darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;


    // A path inside the address fragment: encoded, with "/" and ":" left readable.
    function encodePath(path) {
        return encodeURIComponent(path).replace(/%2F/g, '/').replace(/%3A/g, ':');
    }

    function cssUrl(url) {
        return 'url("' + String(url).replace(/["\\\n\r]/g, function (c) {
            return '\\' + c.charCodeAt(0).toString(16) + ' ';
        }) + '")';
    }

    // Asks for what the screen now shown lists. The answer is dropped once
    // another screen is shown: a slow answer for a folder the user has left
    // would otherwise be added to the next one's list.
    function postForScreen(options) {
        var screen = shownScreens;
        var success = options.success;
        return post($.extend({}, options, {
            success: function () {
                if (screen === shownScreens) {
                    success.apply(this, arguments);
                }
            }
        }));
    }

    // ---- themes ----

    function applyTheme(name) {
        name = String(name || 'light');
        var resolved = name;
        if (name === 'follow_system') {
            resolved = darkQuery && darkQuery.matches ? 'dark' : 'light';
        }
        var body = document.body;
        body.className = body.className.replace(/(^|\s)theme-\S+/g, '').trim();
        body.classList.add('theme-' + resolved);
        localStorage.setItem('theme', name);
    }

    function themeChanged(name) {
        applyTheme(name);
        var shown = Object.prototype.hasOwnProperty.call(THEME_NAMES, name) ? THEME_NAMES[name] : name;
        notify('主题已切换为：' + shown, 'success', 1500);
    }

    if (darkQuery) {
        var followSystem = function () {
            if (localStorage.getItem('theme') === 'follow_system') {
                applyTheme('follow_system');
            }
        };
        if (darkQuery.addEventListener) {
            darkQuery.addEventListener('change', followSystem);
        } else if (darkQuery.addListener) {
            darkQuery.addListener(followSystem);
        }
    }

    // ---- context menu ----

    function hideContextMenu() {
        $('#contextMenu').removeClass('qm-context-show').empty();
    }

    function showContextMenu(event, entries) {
        var menu = $('#contextMenu').empty();
        entries.forEach(function (entry) {
            $('<div class="qm-context-item"></div>').text(entry.text).on('click', function () {
                hideContextMenu();
                entry.action();
            }).appendTo(menu);
        });
        menu.addClass('qm-context-show');
        var x = Math.min(event.clientX, window.innerWidth - menu.outerWidth() - 4);
        var y = Math.min(event.clientY, window.innerHeight - menu.outerHeight() - 4);
        menu.css({left: Math.max(0, x) + 'px', top: Math.max(0, y) + 'px'});
    }

    function copyText(text) {
        var done = function () { notify('复制成功', 'success'); };
        // The clipboard API needs a secure origin; plain http on the LAN falls back.
        if (navigator.clipboard && window.isSecureContext) {
            navigator.clipboard.writeText(text).then(done, function () { copyFallback(text) && done(); });
        } else if (copyFallback(text)) {
            done();
        }
    }

    function copyFallback(text) {
        var area = $('<textarea class="qm-offscreen" readonly></textarea>').val(text).appendTo('body');
        area[0].select();
        var ok = false;
        try {
            ok = document.execCommand('copy');
        } catch (e) {
            ok = false;
        }
        area.remove();
        return ok;
    }

    // ---- selection and ZIP download ----

    function selectedRows() {
        return $('#content .qm-page.qm-active .qm-check:checked');
    }

    function updateSelection() {
        var count = selectedRows().length;
        var all = $('#content .qm-page.qm-active .qm-check');
        $('#downloadButton').text('下载文件(' + count + ')').toggle(count > 0);
        $('#selectAllBox').toggle(count > 0);
        $('#selectAll').prop('checked', count > 0 && count === all.length);
        $('#content .qm-page.qm-active').toggleClass('qm-has-selection', count > 0);
    }

    function clearSelection() {
        $('#content .qm-check').prop('checked', false);
        $('#content .qm-card, #content .qm-file-row').removeClass('qm-checked');
        updateSelection();
    }

    function downloadZip(url, list) {
        notify('文件正在打包中...', 'info');
        loading('show');
        post({
            url: url,
            data: {list: list},
            success: function (answer) {
                loading('hide');
                if (!answer || typeof answer.tempFile !== 'string' || !answer.tempFile) {
                    notify('打包文件失败', 'danger');
                    return;
                }
                notify('文件打包成功，开始下载', 'success');
                location.href = '/downloadZipFile?tempFile=' + encodeURIComponent(answer.tempFile);
            },
            error: function (xhr) {
                loading('hide');
                // A busy or full archive folder says why in a short text.
                var reason = [429, 503, 507].indexOf(xhr.status) >= 0 ? String(xhr.responseText || '') : '';
                notify(reason ? '打包文件失败：' + reason : '打包文件失败', 'danger');
            }
        });
    }

    function downloadSelected() {
        var rows = selectedRows();
        if (currentPage === 'files') {
            var paths = rows.map(function () { return $(this).closest('.qm-file-row').data('path'); }).get();
            downloadZip('/compressFiles', paths);
        } else if (currentPage === 'media') {
            var items = rows.map(function () {
                var item = $(this).closest('.qm-card').data('item');
                return {index: item.index, subIndex: item.isDirectory ? -1 : null, isDirectory: !!item.isDirectory};
            }).get();
            downloadZip('/compressMedias', items);
        }
    }

    // ---- file browser ----

    function showFiles(path, isBack) {
        var list = $('#filesList').empty();
        $('#filesPath').text(path);
        postForScreen({
            url: '/files',
            data: {path: path, isBack: isBack},
            success: function (answer) {
                $('#filesPath').text(String(answer.path));
                var rows = Array.isArray(answer.list) ? answer.list : [];
                rows.forEach(function (row, i) {
                    list.append(fileRow(row, i === 0));
                });
                updateSelection();
            },
            error: function (xhr, status) {
                console.error('/files', status);
            }
        });
    }

    function fileRow(row, wayUp) {
        var name = String(row.name);
        var path = String(row.path);
        var element = $('<div class="qm-file-row"></div>').data('path', path);
        if (wayUp) {
            element.addClass('qm-file-up');
            element.append('<span class="qm-file-check"></span>');
        } else {
            element.append($('<label class="qm-file-check"></label>').append('<input type="checkbox" class="qm-check">'));
        }
        var icon = row.isDirectory ? '/images/wenjianjia_20.png' : '/images/wendang.png';
        element.append($('<img class="qm-file-icon" alt="">').attr('src', icon));
        element.append($('<span class="qm-file-name"></span>').text(name));
        element.append($('<span class="qm-file-time"></span>').text(wayUp ? '' : String(row.time)));
        element.on('click', function (event) {
            if ($(event.target).closest('.qm-file-check').length && !wayUp) {
                return;
            }
            if (wayUp) {
                go('#nav-item-files' + encodePath(path) + '?isBack=true');
            } else if (row.isDirectory) {
                go('#nav-item-files' + encodePath(path) + '?isBack=false');
            } else {
                window.open(fileUrl(name, path), '_blank', 'noopener');
            }
        });
        element.find('.qm-check').on('change', function () {
            element.toggleClass('qm-checked', this.checked);
            updateSelection();
        });
        return element;
    }

    function openFolder(path) {
        go('#nav-item-files' + encodePath(path) + '?isBack=false');
    }

    // ---- gallery ----

    function shortName(name) {
        return name.length > 18 ? name.substring(0, 15) + '...' : name;
    }

    function loadThumb(card) {
        if (card.dataset.loaded) {
            return;
        }
        card.dataset.loaded = '1';
        var item = $(card).data('item');
        var url = '/imageload/' + encodeURIComponent(String(item.name)) + '?index=' +
            encodeURIComponent(String(item.imgIndex)) + '&token=' + encodeURIComponent(accessToken());
        $(card).find('.qm-card-thumb')[0].style.backgroundImage = cssUrl(url);
    }

    function observer() {
        if (!thumbObserver && window.IntersectionObserver) {
            // A thumbnail is fetched once at least half of its card is visible.
            thumbObserver = new IntersectionObserver(function (entries) {
                entries.forEach(function (entry) {
                    if (entry.isIntersecting && entry.intersectionRatio >= 0.5) {
                        loadThumb(entry.target);
                        thumbObserver.unobserve(entry.target);
                    }
                });
            }, {threshold: [0.5]});
        }
        return thumbObserver;
    }

    function showMedia(folderIndex) {
        var list = $('#mediaList').empty();
        if (thumbObserver) {
            thumbObserver.disconnect();
        }
        postForScreen({
            url: '/media',
            data: {folderIndex: folderIndex},
            success: function (answer) {
                var items = Array.isArray(answer) ? answer : [];
                items.forEach(function (item) {
                    var card = mediaCard(item);
                    list.append(card);
                    if (observer()) {
                        observer().observe(card[0]);
                    } else {
                        loadThumb(card[0]);
                    }
                });
                updateSelection();
            },
            error: function (xhr, status) {
                console.error('/media', status);
            }
        });
    }

    function mediaCard(item) {
        var name = String(item.name);
        var card = $('<div class="qm-card"></div>').data('item', item)
            .toggleClass('qm-card-folder', !!item.isDirectory);
        var thumb = $('<div class="qm-card-thumb"></div>');
        if (item.isVideo) {
            thumb.append('<img class="qm-card-play" src="/images/player_play.png" alt="">');
        }
        card.append(thumb);
        card.append($('<label class="qm-card-check"></label>').append('<input type="checkbox" class="qm-check">'));
        if (item.isDirectory) {
            card.append($('<div class="qm-card-name"></div>').text(shortName(name)).attr('title', name));
        }
        function open() {
            if (item.isDirectory) {
                go('#nav-item-media?index=' + encodeURIComponent(String(item.index)));
            } else {
                window.open(fileUrl(name, String(item.path)), '_blank', 'noopener');
            }
        }
        card.on('click', function (event) {
            if ($(event.target).closest('.qm-card-check').length) {
                return;
            }
            if (selectedRows().length > 0) {
                var box = card.find('.qm-check');
                box.prop('checked', !box.prop('checked')).trigger('change');
                return;
            }
            open();
        });
        card.find('.qm-check').on('change', function () {
            card.toggleClass('qm-checked', this.checked);
            updateSelection();
        });
        card.on('contextmenu', function (event) {
            event.preventDefault();
            var entries = [{text: '打开', action: open}];
            if (!item.isDirectory) {
                entries.push({text: '复制链接', action: function () {
                    copyText(location.origin + fileUrl(name, String(item.path)));
                }});
            }
            showContextMenu(event, entries);
        });
        return card;
    }

    // ---- app list ----

    function showApps() {
        var list = $('#appsList').empty();
        postForScreen({
            url: '/apps',
            data: {},
            success: function (answer) {
                var apps = Array.isArray(answer) ? answer : (answer && Array.isArray(answer.list) ? answer.list : []);
                apps.forEach(function (app) {
                    var pkg = String(app.packageName || '');
                    var entry = $('<div class="qm-app"></div>');
                    entry.append($('<img alt="">').attr('src', '/appicon?packageName=' + encodeURIComponent(pkg)));
                    entry.append($('<div class="qm-app-name"></div>').text(String(app.name || pkg)));
                    entry.append($('<div class="qm-app-size"></div>').text(String(app.size || '')));
                    entry.on('click', function () {
                        window.open('/apkfile/' + encodeURIComponent(String(app.name || pkg)) + '?packageName=' +
                            encodeURIComponent(pkg) + '&token=' + encodeURIComponent(accessToken()), '_blank', 'noopener');
                    });
                    list.append(entry);
                });
            },
            error: function (xhr, status) {
                console.error('/apps', status);
            }
        });
    }

    // ---- navigation ----

    function go(hash) {
        if (location.hash === hash) {
            route();
        } else {
            location.hash = hash;
        }
    }

    function menuHash(key) {
        if (key === 'media') {
            return '#nav-item-media?index=-1';
        }
        if (key === 'files') {
            return '#nav-item-files' + encodePath(rootPath) + '?isBack=false';
        }
        if (key === 'chat') {
            return '#nav-item-chat';
        }
        return null;
    }

    function parseHash(hash) {
        var text = hash.replace(/^#/, '');
        var match;
        if ((match = /^nav-item-media\?index=(-?\d+)$/.exec(text))) {
            return {page: 'media', folderIndex: parseInt(match[1], 10)};
        }
        if (text.indexOf('nav-item-files') === 0) {
            var rest = text.substring('nav-item-files'.length);
            var at = rest.lastIndexOf('?isBack=');
            var path = at >= 0 ? rest.substring(0, at) : rest;
            try {
                path = decodeURIComponent(path);
            } catch (e) {
                return null;
            }
            return {page: 'files', path: path, isBack: at >= 0 && rest.substring(at + 8) === 'true'};
        }
        if (text === 'nav-item-chat') {
            return {page: 'chat'};
        }
        if (text === 'nav-item-apps') {
            return {page: 'apps'};
        }
        if (text === 'nav-item-draw') {
            return {page: 'draw'};
        }
        return null;
    }

    function isMenu(page) {
        return menus.some(function (menu) { return menu.key === page; });
    }

    function route() {
        var target = parseHash(location.hash);
        if (!target || (!isMenu(target.page) && target.page !== 'apps' && target.page !== 'draw')) {
            var hash = menuHash(defaultPage);
            if (hash && location.hash !== hash) {
                location.replace(hash);
                return;
            }
            target = parseHash(hash || '');
            if (!target) {
                return;
            }
        }
        show(target);
    }

    function show(target) {
        hideContextMenu();
        clearSelection();
        QuillmarChat.leave();
        currentPage = target.page;
        shownScreens += 1;
        $('#content .qm-page').removeClass('qm-active');
        $('#page-' + target.page).addClass('qm-active');
        $('#navMenus li').each(function () {
            $(this).toggleClass('active', $(this).attr('data-key') === target.page);
        });
        $('#content').scrollTop(0);
        window.scrollTo(0, 0);
        $('body').toggleClass('qm-on-chat', target.page === 'chat');
        if (target.page === 'media') {
            showMedia(target.folderIndex);
        } else if (target.page === 'files') {
            showFiles(target.path, target.isBack);
        } else if (target.page === 'chat') {
            QuillmarChat.showStored();
        } else if (target.page === 'apps') {
            showApps();
        } else if (target.page === 'draw') {
            QuillmarChat.fitDrawing();
        }
    }

    function buildMenus() {
        var nav = $('#navMenus').empty();
        menus.forEach(function (menu) {
            var key = String(menu.key);
            var link = $('<a></a>').attr('href', menuHash(key) || '#')
                .append($('<i class="qm-nav-icon"></i>').addClass(String(menu.icon)))
                .append($('<span></span>').text(String(menu.text)));
            nav.append($('<li></li>').attr('data-key', key).append(link));
        });
    }

    // ---- start-up ----

    function waitForApproval() {
        $('#passDialog').modal('show');
        var timer = setInterval(function () {
            post({
                url: '/checkPass',
                data: '',
                success: function (answer) {
                    if (answer && answer.pass === true) {
                        clearInterval(timer);
                        location.reload();
                    }
                },
                error: function (xhr, status) {
                    console.error('/checkPass', status);
                }
            });
        }, PASS_POLL);
    }

    function start(config) {
        rootPath = typeof config.rootPath === 'string' ? config.rootPath : '/';
        if (typeof config.token === 'string') {
            localStorage.setItem('token', config.token);
        }
        applyTheme(config.theme || localStorage.getItem('theme') || 'light');
        if (config.pass !== true) {
            waitForApproval();
            return;
        }
        menus = (Array.isArray(config.menus) ? config.menus : []).filter(function (menu) {
            return menu && typeof menu === 'object';
        }).map(function (menu) {
            return {key: String(menu.key), text: String(menu.text), icon: String(menu.icon)};
        });
        defaultPage = menus.length ? menus[0].key : null;
        buildMenus();
        QuillmarChat.init();
        $('#layout').show();
        QuillmarChat.connect();
        $('#webName').val(String(config.name === undefined ? '' : config.name));
        $(window).on('hashchange', route);
        route();
    }

    $(function () {
        $('#downloadButton').on('click', downloadSelected);
        $('#selectAll').on('change', function () {
            var on = this.checked;
            $('#content .qm-page.qm-active .qm-check').each(function () {
                $(this).prop('checked', on).trigger('change');
            });
        });
        $('#webName').on('blur', function () {
            post({url: '/updateWebName', data: {webName: $(this).val()}, error: function () {}});
        });
        $(document).on('click', function (event) {
            if (!$(event.target).closest('#contextMenu').length) {
                hideContextMenu();
            }
        });
        $(window).on('blur resize scroll', hideContextMenu);
        // A file dropped outside the drop zones must not replace the page.
        $(document).on('dragover drop', function (event) {
            event.preventDefault();
        });

        post({
            url: '/initConfig',
            data: {test: 1},
            success: start,
            error: function (xhr, status, error) {
                console.error('/initConfig', status, error);
            }
        });
    });

    return {
        themeChanged: themeChanged,
        showContextMenu: showContextMenu,
        openFolder: openFolder
    };
})();
