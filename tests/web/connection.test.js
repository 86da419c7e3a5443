// The page's WebSocket: a theme change on the desktop recolours the page and
// says so; when the desktop goes away the page says so and reconnects by itself once the desktop runs again.
'use strict';

const { describe, it, before, after, afterEach } = require('node:test');
const { assert, closePages, Desktop, openBrowser, openPage, ready, waitNotification, until } = require('./support');

const TOKEN = '7e57ab1e7e57ab1e7e57ab1e7e57ab1e';

describe('connection', () => {
    let browser;
    before(async () => {
        browser = await openBrowser();
    });
    after(async () => {
        await browser.close();
    });
    // Every desktop here listens on the same address and port: a page left
    // open would reconnect to the next test's desktop and hold one of the two
    // conversations that the browser's address may have.
    afterEach(closePages);

    it('applies the theme of the desktop and of the browser', async () => {
        const desktop = await Desktop.approved(TOKEN, { settings: { theme: 'emerald' } });
        try {
            const page = await openPage(browser, desktop, { token: TOKEN, colorScheme: 'dark' });
            await ready(page);
            const bodyClass = () => page.evaluate(() => document.body.className);
            assert.equal(await bodyClass(), 'theme-emerald');
            for (const [theme, shown, css] of [['dark', '暗色', 'theme-dark'], ['light', '浅色', 'theme-light'],
                ['', '跟随系统', 'theme-dark'], ['emerald', '翠绿', 'theme-emerald']]) {
                await Promise.all([waitNotification(page, '主题已切换为：' + shown),
                    desktop.command('theme', { theme })]);
                assert.equal(await bodyClass(), css, theme);
                assert.equal(await page.evaluate(() => localStorage.getItem('theme')), theme || 'follow_system');
            }
            // Following the system, the page follows the browser's preference at once.
            await desktop.command('theme', { theme: '' });
            await page.waitForFunction(() => document.body.className === 'theme-dark');
            await page.emulateMedia({ colorScheme: 'light' });
            await page.waitForFunction(() => document.body.className === 'theme-light');
            const background = await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--t-bg'));
            assert.equal(background.trim().toUpperCase(), '#F5F6FA');
        } finally {
            await desktop.stop();
        }
    });

    it('reconnects after the desktop restarts', async () => {
        const first = await Desktop.approved(TOKEN);
        const page = await openPage(browser, first, { token: TOKEN, hash: '#nav-item-chat' });
        await ready(page);
        const pings = [];
        page.on('websocket', (ws) => ws.on('framesent', (frame) => pings.push(frame.payload)));

        await Promise.all([waitNotification(page, '与客户端连接断开，正在尝试重连...'), first.stop()]);
        const dialog = page.locator('#disconnectDialog');
        await dialog.waitFor({ state: 'visible' });
        assert.equal((await dialog.textContent()).trim(), '连接断开，请启动Quillmar后刷新页面');
        assert.equal(await dialog.locator('img').getAttribute('src'), '/images/no_network.png');

        // The same settings and token store come back on the same port.
        const again = new Desktop({ home: first.home });
        await again.start();
        try {
            await waitNotification(page, '已重新连接成功', 12000);
            await dialog.waitFor({ state: 'hidden' });
            await page.fill('#chatInput', 'back again');
            await page.press('#chatInput', 'Enter');
            await again.waitEvent('newMessage', (e) => e.message === 'back again');
        } finally {
            await again.stop();
        }
        assert.deepEqual(page.errors, []);
    });

    it('sends drawing strokes as command 4', async () => {
        const desktop = await Desktop.approved(TOKEN);
        try {
            const page = await openPage(browser, desktop, { token: TOKEN, hash: '#nav-item-draw' });
            const sent = [];
            page.on('websocket', (ws) => ws.on('framesent', (frame) => sent.push(JSON.parse(frame.payload))));
            await ready(page);
            await page.locator('#drawColor').evaluate((input) => { input.value = '#ff0000'; });
            const box = await page.locator('#drawCanvas').boundingBox();
            await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2);
            await page.mouse.down();
            await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 3 });
            await page.mouse.up();
            await page.click('#drawClear');
            await page.waitForTimeout(300);
            const strokes = sent.filter((c) => c.cmd === 4);
            assert.deepEqual(strokes.map((c) => c.action), ['start', 'move', 'move', 'move', 'end', 'clear']);
            const start = strokes[0];
            assert.ok(Math.abs(start.x - 0.25) < 0.02 && Math.abs(start.y - 0.5) < 0.02, JSON.stringify(start));
            assert.equal(start.color, 0xFFFF0000 | 0);
            assert.equal(start.strokeWidth, 3);
            assert.equal(start.from, 'web');
            assert.deepEqual(strokes[5], { cmd: 4, action: 'clear', from: 'web' });
            // The desktop answers nothing and the page stays connected.
            assert.ok(await page.evaluate(() => QuillmarChat.isConnected()));
        } finally {
            await desktop.stop();
        }
    });

    it('pings every 30000 ms and retries every 5000 ms, on the page clock', async () => {
        const desktop = await Desktop.approved(TOKEN);
        const context = await browser.newContext();
        try {
            await context.addInitScript((t) => localStorage.setItem('token', t), TOKEN);
            const page = await context.newPage();
            await page.clock.install();
            const sockets = [];
            const pings = [];
            page.on('websocket', (ws) => {
                sockets.push(ws);
                ws.on('framesent', (frame) => pings.push(frame.payload));
            });
            await page.goto(desktop.url + '#nav-item-chat');
            await ready(page);
            // From here on the page's time moves only when the test moves it.
            await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
            await page.clock.runFor(29000);
            await page.waitForTimeout(200);
            assert.deepEqual(pings, []);
            await page.clock.runFor(1500);
            await until(() => pings.length === 1, 'the first ping');
            assert.deepEqual(pings, ['{"cmd":5}']);
            await page.clock.runFor(30000);
            await until(() => pings.length === 2, 'the second ping');

            await desktop.stop();
            await until(() => page.locator('#disconnectDialog').isVisible(), 'the disconnection dialog');
            await page.clock.runFor(4800);
            await page.waitForTimeout(300);
            assert.equal(sockets.length, 1, 'no attempt before 5000 ms');
            await page.clock.runFor(400);
            await until(() => sockets.length === 2, 'the first retry');
            await page.clock.runFor(5000);
            await until(() => sockets.length === 3, 'the second retry');
            await page.waitForTimeout(300);
            assert.equal(sockets.length, 3, 'one retry at a time');
            // No pings while disconnected.
            await page.clock.runFor(30000);
            assert.equal(pings.length, 2);
        } finally {
            await context.close();
            await desktop.stop();
        }
    });
});
