// Every text that the page shows is readable in each of its three themes: at
// least 4.5:1 against what is behind it (3:1 for large text), measured on the
// colours the browser computes, on each screen, dialog and notification.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { assert, Desktop, openBrowser, openPage, galleryPage, ready, waitNotification, tempDir,
    pictureFolder } = require('./support');

const TOKEN = 'facadefacadefacadefacadefacade00';

// The texts under root (a selector) whose contrast is too low, as
// "text fg/bg ratio", and how many texts were measured. A text's background is
// the first opaque one behind it, with the translucent ones above it laid over;
// the opacity between them fades the text. Texts over pictures are not measured.
function lowContrast(page, root) {
    return page.evaluate((rootSelector) => {
        const parse = (text) => {
            const m = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(text);
            return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
        };
        const over = (top, below) => ({ r: top.r * top.a + below.r * (1 - top.a), g: top.g * top.a +
            below.g * (1 - top.a), b: top.b * top.a + below.b * (1 - top.a), a: 1 });
        const luminance = (c) => {
            const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
            return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
        };
        const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
        const shown = (element) => element.getClientRects().length > 0 &&
            getComputedStyle(element).visibility === 'visible';
        // null when a picture lies behind the text.
        const measure = (element) => {
            let fade = 1;
            const layers = [];
            for (let e = element; e; e = e.parentElement) {
                const style = getComputedStyle(e);
                if (style.backgroundImage !== 'none') {
                    return null;
                }
                const colour = parse(style.backgroundColor);
                if (colour && colour.a > 0) {
                    layers.push(colour);
                    if (colour.a >= 1) {
                        break;
                    }
                } else if (layers.length === 0) {
                    fade *= Number(style.opacity);
                }
            }
            let background = { r: 255, g: 255, b: 255, a: 1 };
            layers.reverse().forEach((layer) => { background = over(layer, background); });
            const style = getComputedStyle(element);
            const text = parse(style.color);
            text.a *= fade;
            const fg = over(text, background);
            const [hi, lo] = [luminance(fg), luminance(background)].sort((a, b) => b - a);
            const size = parseFloat(style.fontSize);
            const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
            return { ratio: (hi + 0.05) / (lo + 0.05), need: large ? 3 : 4.5, fg: hex(fg), bg: hex(background) };
        };
        const found = [];
        let measured = 0;
        const check = (element, text) => {
            const m = measure(element);
            measured += m ? 1 : 0;
            if (m && m.ratio < m.need) {
                found.push(`${text} ${m.fg}/${m.bg} ${m.ratio.toFixed(2)}`);
            }
        };
        document.querySelectorAll(rootSelector).forEach((root) => {
            const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                const element = node.parentElement;
                if (node.data.trim() && element.tagName !== 'OPTION' && shown(element)) {
                    check(element, node.data.trim());
                }
            }
            root.querySelectorAll('input[type="text"], select, textarea').forEach((field) => {
                const option = field.tagName === 'SELECT' ? field.selectedOptions[0] : null;
                const text = (option ? option.text : field.value).trim();
                if (shown(field) && text) {
                    check(field, text);
                }
            });
        });
        return { found, measured };
    }, root);
}

// Lets the transitions and animations under way end (a theme's colours fading
// in, a notification or a dialog sliding in), so that their final colours are
// measured.
function settled(page) {
    return page.evaluate(() => Promise.race([
        Promise.all(document.getAnimations()
            .filter((animation) => animation.effect.getComputedTiming().endTime !== Infinity)
            .map((animation) => animation.finished.catch(() => {}))),
        new Promise((resolve) => setTimeout(resolve, 5000)),
    ]));
}

// Drags a file over element, as the browser does when one enters it.
function dragFileOver(locator) {
    return locator.evaluate((element) => {
        const data = new DataTransfer();
        data.items.add(new File(['x'], 'x.txt'));
        element.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
    });
}

describe('contrast of the page', () => {
    let browser;
    let desktop;
    let root;
    before(async () => {
        browser = await openBrowser();
        const pictures = pictureFolder({ Trip: ['beach.png'] });
        root = tempDir('qm-web-contrast-files-');
        fs.mkdirSync(path.join(root, 'docs'));
        fs.writeFileSync(path.join(root, 'notes.txt'), 'notes');
        desktop = await Desktop.approved(TOKEN, { pictures });
    });
    after(async () => {
        await desktop.stop();
        await browser.close();
    });

    for (const theme of ['light', 'dark', 'emerald']) {
        it(`keeps every text readable in the ${theme} theme`, async () => {
            desktop.command('theme', { theme });
            await desktop.waitEvent('themeSent');
            const found = [];
            async function look(page, screen, selector = 'body') {
                await settled(page);
                const { found: spots, measured } = await lowContrast(page, selector);
                assert.ok(measured > 0, screen + ': no text measured');
                spots.forEach((spot) => found.push(screen + ': ' + spot));
            }

            const page = await galleryPage(browser, desktop, { token: TOKEN,
                colorScheme: theme === 'dark' ? 'dark' : 'light' });
            // Its WebSocket passes through here, so that the test can close it.
            const sockets = [];
            await page.context().routeWebSocket(/\/wss/, (ws) => {
                ws.connectToServer();
                sockets.push(ws);
            });
            await page.reload();
            await ready(page);
            await page.locator('#mediaList .qm-card').first().waitFor();
            assert.equal(await page.evaluate(() => document.body.className), 'theme-' + theme);
            await page.locator('#mediaList .qm-card').first().locator('input').check();
            await page.mouse.move(0, 0);
            await look(page, 'gallery');

            await page.goto(desktop.url + '#nav-item-files' + encodeURI(root) + '?isBack=false');
            await page.locator('#filesList .qm-file-row').nth(2).waitFor();
            await page.locator('#filesList .qm-file-row').nth(2).locator('input').check();
            await page.mouse.move(0, 0);
            await look(page, 'files');

            await page.goto(desktop.url + '#nav-item-chat');
            await page.evaluate((file) => {
                const item = (isLeft, fields) => Object.assign({ isLeft, devName: isLeft ? 'Pixel' : 'Pixel ← 我',
                    devType: isLeft ? 0 : 1, messageType: 0 }, fields);
                const items = [item(true, { message: 'hello' }), item(false, { message: 'mine' }),
                    item(true, { message: 'notes.txt', messageType: 2, isFile: true, filePath: file, fileSize: '5B' }),
                    item(false, { message: 'notes.txt', messageType: 2, isFile: true, filePath: file, fileSize: '5B' })];
                localStorage.setItem('chatMessages', JSON.stringify(items.map((it, i) =>
                    Object.assign({ _id: 'chat-msg-' + (i + 1) }, it))));
            }, path.join(root, 'notes.txt'));
            await page.reload();
            await ready(page);
            await page.locator('#chatList .qm-msg').nth(3).waitFor();
            await look(page, 'chat');
            await dragFileOver(page.locator('#chatArea'));
            await look(page, 'chat, a file dragged over', '#chatDropOverlay');
            await page.locator('#chatArea').dispatchEvent('dragleave');
            await page.locator('#chatList .qm-msg').first().click({ button: 'right' });
            await look(page, 'chat menu', '#contextMenu');
            await page.locator('#contextMenu .qm-context-item', { hasText: '多选' }).click();
            await page.locator('#chatList .qm-msg').first().click();
            await look(page, 'chat selection');
            await page.locator('#chatCancelSelect').click();

            // Notifications of each kind. Each stays until it is measured: a notification lives 1 s, and on
            // a loaded machine it may be gone, or fading out, by then. Once measured, it goes, so that it
            // covers nothing that the test clicks next.
            await page.evaluate(() => {
                window.qmShowNotification = $.notify;
                $.notify = (message, options) =>
                    window.qmShowNotification(message, Object.assign({}, options, { delay: 60000 }));
            });
            const dismissNotifications = () => page.evaluate(() => $('#notifyArea').empty());
            await Promise.all([waitNotification(page, '输入不能为空'), page.click('#chatSend')]);
            await look(page, 'danger notification', '#notifyArea');
            await dismissNotifications();
            await page.locator('#chatList .qm-msg').first().click({ button: 'right' });
            await page.locator('#contextMenu .qm-context-item', { hasText: '多选' }).click();
            await Promise.all([waitNotification(page, '请先选择要删除的消息'), page.click('#chatDeleteSelected')]);
            await look(page, 'info notification', '#notifyArea');
            await dismissNotifications();
            await page.locator('#chatCancelSelect').click();
            await Promise.all([waitNotification(page, '主题已切换为'), desktop.command('theme', { theme })]);
            await look(page, 'success notification', '#notifyArea');
            await dismissNotifications();
            await page.evaluate(() => { $.notify = window.qmShowNotification; });

            await page.click('#uploadButton');
            await page.locator('#uploadDialog').waitFor({ state: 'visible' });
            await look(page, 'upload', '#uploadDialog');
            await dragFileOver(page.locator('#uploadZone'));
            await look(page, 'upload, a file dragged over', '#uploadDialog');
            await page.locator('#uploadZone').dispatchEvent('dragleave');
            await page.setInputFiles('#uploadInput', { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') });
            await page.locator('#deviceDialog .qm-device-choice').first().waitFor();
            await look(page, 'device chooser', '#deviceDialog');
            await page.locator('#deviceDialog .close').click();
            await page.locator('#deviceDialog').waitFor({ state: 'hidden' });
            await Promise.all(sockets.map((ws) => ws.close()));
            await page.locator('#disconnectDialog').waitFor({ state: 'visible' });
            await look(page, 'disconnection', '#disconnectDialog');

            const stranger = await openPage(browser, desktop, { colorScheme: theme === 'dark' ? 'dark' : 'light' });
            await stranger.locator('#passDialog').waitFor({ state: 'visible' });
            await look(stranger, 'approval', '#passDialog');

            assert.deepEqual(found, []);
            await page.context().close();
            await stranger.context().close();
        });
    }
});
