// Chat both ways between the page and a peer through the desktop: the device
// choice, Enter, Ctrl+Enter and the held button (copy flag), Shift+Enter line
// breaks, texts and pictures from the peer, names and texts shown as text, and
// the page's own store with deleting, multi-select and clearing.
'use strict';

const { describe, it, before, after } = require('node:test');
const { assert, Desktop, openBrowser, openPage, ready, waitNotification, until,
    HOSTILE, PICTURE } = require('./support');

const TOKEN = 'abcdefabcdefabcdefabcdefabcdef01';

describe('chat', () => {
    let browser;
    let desktop;
    let peer;
    let page;
    before(async () => {
        browser = await openBrowser();
        desktop = await Desktop.approved(TOKEN, { name: 'desk' });
        peer = await new Desktop({ host: 2, name: HOSTILE }).start();
        page = await openPage(browser, desktop, { token: TOKEN, hash: '#nav-item-chat' });
        await ready(page);
        await page.locator('#deviceSelect option', { hasText: HOSTILE }).waitFor({ state: 'attached', timeout: 20000 });
    });
    after(async () => {
        await peer.stop();
        await desktop.stop();
        await browser.close();
    });

    function items() {
        return page.locator('#chatList .qm-msg');
    }

    async function type(text) {
        await page.fill('#chatInput', text);
    }

    it('lists the peer by name and address, as text', async () => {
        const option = page.locator('#deviceSelect option', { hasText: HOSTILE });
        assert.equal(await option.getAttribute('value'), peer.key);
        assert.deepEqual(await page.locator('#deviceSelect option').allTextContents(), ['所有设备', HOSTILE]);
        assert.equal(await page.evaluate(() => window.__x), undefined);
    });

    it('sends to the chosen device, with the copy flag on Ctrl+Enter and on a held button', async () => {
        await page.selectOption('#deviceSelect', peer.key);
        await type('hello peer');
        await page.press('#chatInput', 'Enter');
        const got = await peer.waitEvent('newMessage', (e) => e.message === 'hello peer');
        assert.equal(got.isLeft, true);
        const shown = await desktop.waitEvent('newMessage', (e) => e.message === 'hello peer');
        assert.equal(shown.device.devName, HOSTILE + ' <- ' + desktop.ip);
        assert.equal(await page.inputValue('#chatInput'), '');
        const mine = items().last();
        assert.equal(await mine.locator('.qm-msg-name').textContent(), HOSTILE + ' ← 我');
        assert.equal(await mine.locator('.qm-msg-bubble').textContent(), 'hello peer');
        assert.ok(await mine.evaluate((e) => e.classList.contains('qm-msg-right')));
        assert.equal(peer.count('copyText'), 0);

        await type('copy me');
        await page.press('#chatInput', 'Control+Enter');
        assert.equal((await peer.waitEvent('copyText')).text, 'copy me');

        await type('held');
        const button = await page.locator('#chatSend').boundingBox();
        await page.mouse.move(button.x + 10, button.y + 10);
        await page.mouse.down();
        await page.waitForTimeout(650);
        await page.mouse.up();
        assert.equal((await peer.waitEvent('copyText')).text, 'held');

        await type('short');
        await page.click('#chatSend');
        await peer.waitEvent('newMessage', (e) => e.message === 'short');
        assert.equal(peer.count('copyText'), 0);
    });

    it('keeps Shift+Enter line breaks and sends to every device by default', async () => {
        await page.selectOption('#deviceSelect', '');
        await type('line one');
        await page.press('#chatInput', 'Shift+Enter');
        await page.type('#chatInput', 'line two');
        await page.press('#chatInput', 'Enter');
        await peer.waitEvent('newMessage', (e) => e.message === 'line one\r\nline two');
        const shown = await desktop.waitEvent('newMessage', (e) => e.message === 'line one\r\nline two');
        assert.equal(shown.device.devName, '全部设备 <- ' + desktop.ip);
        assert.equal(await items().last().locator('.qm-msg-name').textContent(), '所有设备 ← 我');
        // Shown with its line break.
        const height = await items().last().locator('.qm-msg-bubble').evaluate((e) => e.getClientRects().length &&
            e.offsetHeight);
        assert.ok(height > 30, 'two lines tall: ' + height);

        await type('');
        await Promise.all([waitNotification(page, '输入不能为空'), page.press('#chatInput', 'Enter')]);
    });

    it('shows texts and pictures from the peer on the left, as text', async () => {
        peer.command('send', { to: desktop.key, text: HOSTILE + ' says hi' });
        await items().filter({ hasText: HOSTILE + ' says hi' }).waitFor();
        const item = items().last();
        assert.ok(await item.evaluate((e) => e.classList.contains('qm-msg-left')));
        assert.equal(await item.locator('.qm-msg-name').textContent(), HOSTILE);
        assert.equal(await page.evaluate(() => window.__x), undefined);

        // A file from the peer: a file box with its name and size.
        peer.command('sendFile', { to: desktop.key, paths: [PICTURE] });
        const box = page.locator('#chatList .qm-msg-filebox').last();
        await box.waitFor({ timeout: 20000 });
        assert.equal(await box.locator('.qm-msg-file-name').textContent(), 'ic_launcher.png');
        assert.match(await box.locator('.qm-msg-file-size').textContent(), /^\d/);
        // Announced without a path on the desktop: a click opens nothing.
        await box.click();
        await page.waitForTimeout(300);
        assert.equal(new URL(page.url()).hash, '#nav-item-chat');
        assert.equal(page.context().pages().length, 1);

        // A picture item is shown inline through "/file/" and opens in a tab.
        desktop.command('webMessage', { message: 'a+b#c.png', devName: 'phone', filePath: PICTURE,
            messageType: 1, devType: 0, fileSize: '1KB' });
        const picture = page.locator('#chatList .qm-msg-picture img').last();
        await picture.waitFor();
        await until(() => picture.evaluate((img) => img.complete && img.naturalWidth), 'the inline picture');
        assert.equal(await picture.evaluate((img) => img.naturalWidth), 256);
        // The list still ends at the newest item once the picture has its height.
        await until(() => page.locator('#chatArea').evaluate((area) =>
            area.scrollHeight > area.clientHeight && area.scrollHeight - area.scrollTop - area.clientHeight < 24),
        'the chat scrolled to its end');
        assert.equal(await items().last().locator('.qm-msg-avatar').getAttribute('src'), '/drawable?name=ic_phone');
        const [tab] = await Promise.all([page.context().waitForEvent('page'), picture.click()]);
        await tab.waitForLoadState();
        assert.equal(new URL(tab.url()).searchParams.get('path'), PICTURE);
        await tab.close();
        assert.deepEqual(page.errors, []);
    });

    it('keeps items in local storage and deletes them from the page only', async () => {
        const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('chatMessages') || '[]'));
        const before = await stored();
        assert.equal(before.length, await items().count());
        assert.ok(before.every((item, i) => /^chat-msg-\d+$/.test(item._id) && (i === 0 ||
            item._id !== before[i - 1]._id)));

        // Shown again after a reload.
        await page.reload();
        await ready(page);
        assert.equal(await items().count(), before.length);

        // One item by its menu.
        await items().first().click({ button: 'right' });
        assert.deepEqual(await page.locator('#contextMenu .qm-context-item').allTextContents(),
            ['删除', '多选', '清空所有消息']);
        await page.locator('#contextMenu .qm-context-item', { hasText: '删除' }).click();
        assert.equal(await items().count(), before.length - 1);
        assert.equal((await stored()).length, before.length - 1);

        // Multi-select.
        await items().first().click({ button: 'right' });
        await page.locator('#contextMenu .qm-context-item', { hasText: '多选' }).click();
        await Promise.all([waitNotification(page, '请先选择要删除的消息'), page.click('#chatDeleteSelected')]);
        await items().nth(0).click();
        await items().nth(1).click();
        await Promise.all([waitNotification(page, '已删除 2 条消息'), page.click('#chatDeleteSelected')]);
        assert.equal((await stored()).length, before.length - 3);
        assert.equal(await page.locator('#chatToolbar').isVisible(), false);

        // "不保存消息": ticking alone deletes nothing; the next item empties the store.
        await page.check('#chatNoSave');
        assert.equal((await stored()).length, before.length - 3);
        await type('not kept');
        await page.press('#chatInput', 'Enter');
        await peer.waitEvent('newMessage', (e) => e.message === 'not kept');
        assert.deepEqual(await stored(), []);
        assert.equal(await page.evaluate(() => localStorage.getItem('chatNoSave')), '1');
        await items().filter({ hasText: 'not kept' }).waitFor();
        await page.uncheck('#chatNoSave');

        await type('kept again');
        await page.press('#chatInput', 'Enter');
        await items().first().click({ button: 'right' });
        await Promise.all([waitNotification(page, '已清空所有消息'),
            page.locator('#contextMenu .qm-context-item', { hasText: '清空所有消息' }).click()]);
        assert.equal(await items().count(), 0);
        assert.deepEqual(await stored(), []);
    });
});
