// Access: a browser with an approved token opens straight into the first
// menu; a new browser waits on the approval dialog, polls, and reloads into
// the page once the desktop has agreed; with the check off nobody is asked,
// and neither is anybody from another site's page that frames the client.
'use strict';

const http = require('node:http');
const { describe, it, before, after, afterEach } = require('node:test');
const { assert, closePages, Desktop, openBrowser, openPage, ready, until } = require('./support');

const SEEDED = '0123456789abcdef0123456789abcdef';

describe('approval', () => {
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

    it('opens the gallery at once with a stored token', async () => {
        const desktop = await Desktop.approved(SEEDED, { name: 'Desk One' });
        try {
            const page = await openPage(browser, desktop, { token: SEEDED });
            await ready(page);
            assert.equal(new URL(page.url()).hash, '#nav-item-media?index=-1');
            assert.deepEqual(await page.locator('#navMenus li').allTextContents(), ['图片', '文件列表', '消息记录']);
            assert.deepEqual(await page.locator('#navMenus li').evaluateAll((items) =>
                items.map((li) => li.querySelector('i').className)), [
                'qm-nav-icon nav-item-media-img', 'qm-nav-icon nav-item-media-folder',
                'qm-nav-icon nav-item-media-record']);
            assert.equal(await page.inputValue('#webName'), 'Desk One');
            assert.equal(await page.evaluate(() => localStorage.getItem('token')), SEEDED);
            assert.equal(await page.locator('#passDialog').isVisible(), false);
            assert.equal(desktop.count('newWebClient'), 0);
            assert.deepEqual(page.errors, []);
        } finally {
            await desktop.stop();
        }
    });

    it('waits for the desktop, polls, and reloads once the token is approved', async () => {
        const desktop = await new Desktop().start();
        try {
            const checks = [];
            const page = await openPage(browser, desktop);
            page.on('request', (request) => {
                if (request.url().endsWith('/checkPass')) {
                    checks.push({ at: Date.now(), token: request.headers().token });
                }
            });
            const asked = await desktop.waitEvent('newWebClient');
            assert.match(asked.token, /^[0-9a-f]{32}$/);
            const dialog = page.locator('#passDialog');
            await dialog.waitFor({ state: 'visible' });
            assert.equal(await dialog.locator('.modal-title').textContent(), '提示');
            assert.equal((await dialog.locator('.modal-body').textContent()).trim(),
                '没有访问权限，请在手机上同意之后刷新页面');
            assert.equal(await page.locator('#layout').isVisible(), false);
            assert.equal(await page.evaluate(() => localStorage.getItem('token')), asked.token);

            // Two polls, about 2000 ms apart, carry the issued token.
            await until(() => checks.length >= 2, 'two /checkPass polls', 8000);
            const gap = checks[1].at - checks[0].at;
            assert.ok(gap > 1500 && gap < 3500, 'poll interval ' + gap);
            assert.equal(checks[0].token, asked.token);

            // The desktop user agrees, as the window's question does.
            desktop.command('approveWebClient', { token: asked.token, ip: asked.ip });
            await desktop.waitEvent('approved');
            await page.waitForEvent('load', { timeout: 8000 });
            await ready(page);
            assert.equal(new URL(page.url()).hash, '#nav-item-media?index=-1');
            assert.equal(await page.locator('#passDialog').isVisible(), false);
            // The reload was recognised: no second question.
            assert.equal(desktop.count('newWebClient'), 0);
            const polls = checks.length;
            await page.waitForTimeout(2500);
            assert.equal(checks.length, polls, 'polling stopped');
            assert.deepEqual(page.errors, []);
        } finally {
            await desktop.stop();
        }
    });

    it('asks nobody from another site that frames the page', async () => {
        const desktop = await new Desktop().start();
        const site = http.createServer((request, response) => {
            response.writeHead(200, { 'Content-Type': 'text/html' });
            response.end('<iframe src="' + desktop.url + '"></iframe>');
        });
        await new Promise((resolve) => site.listen(0, desktop.ip, resolve));
        const context = await browser.newContext();
        try {
            const page = await context.newPage();
            const asked = [];
            page.on('request', (request) => {
                if (request.url().startsWith(desktop.url + 'initConfig')) {
                    asked.push(request.url());
                }
            });
            // The load waits for the frame's: the browser refused to show the page in it.
            await page.goto('http://' + desktop.ip + ':' + site.address().port + '/');
            assert.equal(page.frames().length, 2);
            assert.match(page.frames()[1].url(), /^chrome-error:/);
            assert.deepEqual(asked, []);
            assert.equal(desktop.count('newWebClient'), 0);
        } finally {
            await context.close();
            site.close();
            await desktop.stop();
        }
    });

    it('asks nobody while the access check is off', async () => {
        const desktop = await new Desktop({ settings: { open_web_service: 'true' } }).start();
        try {
            const page = await openPage(browser, desktop, { hash: '#nav-item-chat' });
            await ready(page);
            assert.equal(new URL(page.url()).hash, '#nav-item-chat');
            assert.equal(await page.locator('#page-chat').isVisible(), true);
            assert.equal(desktop.count('newWebClient'), 0);
        } finally {
            await desktop.stop();
        }
    });
});
