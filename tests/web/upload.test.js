// Uploads: chosen by click or dropped, to the desktop itself or relayed to a
// peer; several dropped files go as one request each; a relay to a device
// that has gone answers the desktop's error; a refused upload is redirected
// and the page follows.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { assert, Desktop, openBrowser, openPage, ready, waitNotification, until,
    tempDir } = require('./support');

const TOKEN = '0badc0de0badc0de0badc0de0badc0de';

describe('uploads', () => {
    let browser;
    let desktop;
    let peer;
    let page;
    let files;
    before(async () => {
        browser = await openBrowser();
        files = tempDir('qm-web-up-');
        desktop = await Desktop.approved(TOKEN);
        peer = await new Desktop({ host: 2, name: 'peer' }).start();
        page = await openPage(browser, desktop, { token: TOKEN, hash: '#nav-item-chat' });
        await ready(page);
        await page.locator('#deviceSelect option', { hasText: 'peer' }).waitFor({ state: 'attached', timeout: 20000 });
    });
    after(async () => {
        await peer.stop();
        await desktop.stop();
        await browser.close();
    });

    function file(name, body) {
        const at = path.join(files, name);
        fs.writeFileSync(at, body);
        return at;
    }

    function uploaded(name) {
        return path.join(desktop.receive, '网页收到的文件', name);
    }

    function uploadRequests() {
        const seen = [];
        page.on('request', (request) => {
            const url = new URL(request.url());
            if (url.pathname === '/uploadFile' || url.pathname === '/chatUploadFile') {
                seen.push({ path: url.pathname, address: url.searchParams.get('address'),
                    token: request.headers().token });
            }
        });
        return seen;
    }

    async function choose(target) {
        const dialog = page.locator('#deviceDialog');
        await dialog.waitFor({ state: 'visible' });
        return dialog.locator('.qm-device-choice', { hasText: target }).click();
    }

    it('uploads a chosen file to the desktop', async () => {
        const requests = uploadRequests();
        await page.click('#uploadButton');
        await page.locator('#uploadDialog').waitFor({ state: 'visible' });
        assert.equal(await page.textContent('#uploadZoneText'), '点击选择文件或者拖拽文件到此处');
        await page.setInputFiles('#uploadInput', file('a+b&c#d.txt', 'hello desk'));
        const dialog = page.locator('#deviceDialog');
        await dialog.waitFor({ state: 'visible' });
        assert.equal(await dialog.locator('.modal-title').textContent(), '请选择一个设备');
        const choices = await dialog.locator('.qm-device-choice').allTextContents();
        assert.deepEqual(choices, ['本机设备', 'peer' + peer.ip]);
        await Promise.all([waitNotification(page, '文件上传成功，大小: '), choose('本机设备')]);
        const item = await desktop.waitEvent('recviceFile', (e) => e.message === 'a+b&c#d.txt');
        assert.equal(item.userName, '网页设备');
        assert.equal(fs.readFileSync(uploaded('a+b&c#d.txt'), 'utf8'), 'hello desk');
        assert.deepEqual(requests, [{ path: '/uploadFile', address: null, token: TOKEN }]);
    });

    it('relays a file through the desktop to a peer', async () => {
        const requests = uploadRequests();
        await page.click('#uploadButton');
        await page.setInputFiles('#uploadInput', file('to-peer.bin', Buffer.alloc(300000, 7)));
        await Promise.all([waitNotification(page, '文件上传成功，大小: '), choose('peer')]);
        const done = await peer.waitEvent('recviceFileSuccess', (e) => e.completed, 20000);
        assert.equal(fs.readFileSync(done.filePath).length, 300000);
        assert.deepEqual(requests, [{ path: '/chatUploadFile', address: peer.key, token: TOKEN }]);
    });

    it('sends two dropped files as two requests', async () => {
        const requests = uploadRequests();
        // Dragging files over the chat shows the overlay.
        await page.locator('#chatArea').evaluate((area) => {
            const data = new DataTransfer();
            data.items.add(new File(['x'], 'x.txt'));
            area.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: data }));
        });
        assert.equal(await page.locator('#chatDropOverlay').isVisible(), true);
        assert.equal(await page.textContent('#chatDropOverlay'), '松手上传文件');
        await page.locator('#chatArea').evaluate((area) => {
            const data = new DataTransfer();
            data.items.add(new File(['first dropped'], 'drop-1.txt'));
            data.items.add(new File(['second dropped'], 'drop-2.txt'));
            area.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
        });
        assert.equal(await page.locator('#chatDropOverlay').isVisible(), false);
        await choose('本机设备');
        await until(() => fs.existsSync(uploaded('drop-1.txt')) && fs.existsSync(uploaded('drop-2.txt')),
            'both dropped files');
        assert.equal(fs.readFileSync(uploaded('drop-1.txt'), 'utf8'), 'first dropped');
        assert.equal(fs.readFileSync(uploaded('drop-2.txt'), 'utf8'), 'second dropped');
        // The browser reports its requests on a path of its own, which may
        // trail the desktop's writing of the files.
        await until(() => requests.length >= 2, 'the two upload requests');
        assert.equal(requests.length, 2);
    });

    it('shows the drop texts of the upload field', async () => {
        await page.click('#uploadButton');
        const zone = page.locator('#uploadZone');
        await zone.waitFor({ state: 'visible' });
        await zone.dispatchEvent('dragenter');
        assert.equal(await page.textContent('#uploadZoneText'), '松手即可上传');
        await zone.dispatchEvent('dragleave');
        assert.equal(await page.textContent('#uploadZoneText'), '拖拽到此处上传文件');
        await page.locator('#uploadDialog .close').click();
        await page.locator('#uploadDialog').waitFor({ state: 'hidden' });
    });

    it('reports the desktop error for a device that has gone', async () => {
        await page.click('#uploadButton');
        await page.setInputFiles('#uploadInput', file('late.txt', 'late'));
        await page.locator('#deviceDialog .qm-device-choice', { hasText: 'peer' }).waitFor();
        await peer.stop();
        await page.locator('#deviceSelect option', { hasText: 'peer' }).waitFor({ state: 'detached', timeout: 20000 });
        await Promise.all([waitNotification(page, '文件上传失败'), choose('peer')]);
        assert.ok(await page.locator('.qm-notify-danger', { hasText: '文件上传失败' }).count() > 0);
    });

    it('follows the redirect of a refused upload', async () => {
        const db = path.join(desktop.home, '.Quillmar', 'token_list_new.db');
        require('node:child_process').execFileSync('python3', ['-c',
            'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.execute("DELETE FROM token"); d.commit()', db]);
        await page.click('#uploadButton');
        await page.setInputFiles('#uploadInput', file('refused.txt', 'refused'));
        await Promise.all([page.waitForURL((url) => url.pathname === '/' && url.hash === '', { timeout: 10000 }),
            choose('本机设备')]);
        await page.locator('#passDialog').waitFor({ state: 'visible' });
        assert.equal(fs.existsSync(uploaded('refused.txt')), false);
    });
});
