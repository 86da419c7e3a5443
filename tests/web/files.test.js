// The file browser: folders open by their rows, the first row leads up, file
// names with "+", "&", "#" and markup are shown and opened as they are, and
// ticked rows come back as one ZIP archive.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after, afterEach } = require('node:test');
const { assert, closePages, Desktop, openBrowser, openPage, ready, waitNotification, zipEntries, sleep, HOSTILE,
    tempDir } = require('./support');

const TOKEN = 'feedfacefeedfacefeedfacefeedface';

describe('file browser', () => {
    let browser;
    let desktop;
    let root;
    before(async () => {
        browser = await openBrowser();
        root = tempDir('qm-web-files-');
        fs.mkdirSync(path.join(root, 'docs', 'deep'), { recursive: true });
        fs.writeFileSync(path.join(root, 'docs', 'deep', 'inner.txt'), 'inner');
        fs.writeFileSync(path.join(root, 'a+b&c#d.txt'), 'plus and hash');
        fs.writeFileSync(path.join(root, HOSTILE + '.txt'), 'markup');
        fs.writeFileSync(path.join(root, 'notes.txt'), 'notes');
        fs.mkdirSync(path.join(root, 'odd #1?x=%41&y'));
        fs.writeFileSync(path.join(root, 'odd #1?x=%41&y', 'inside.txt'), 'inside');
        desktop = await Desktop.approved(TOKEN);
    });
    after(async () => {
        await desktop.stop();
        await browser.close();
    });
    // Each test's pages close with it: an address holds only two chat connections.
    afterEach(closePages);

    async function openFolder(folder) {
        const page = await openPage(browser, desktop, { token: TOKEN,
            hash: '#nav-item-files' + encodeURI(folder) + '?isBack=false' });
        await ready(page);
        await page.locator('#filesList .qm-file-row').nth(1).waitFor();
        return page;
    }

    function names(page) {
        return page.locator('#filesList .qm-file-name').allTextContents();
    }

    it('lists a folder, opens sub-folders and goes back up by the first row', async () => {
        const page = await openFolder(root);
        assert.equal(await page.textContent('#filesPath'), root);
        assert.deepEqual(await names(page), ['...', 'docs', 'odd #1?x=%41&y', HOSTILE + '.txt', 'a+b&c#d.txt',
            'notes.txt']);
        // The way up has neither a time nor a check box; the others have both.
        assert.equal(await page.locator('#filesList .qm-file-row').first().locator('input').count(), 0);
        assert.equal(await page.locator('#filesList .qm-file-row').first().locator('.qm-file-time').textContent(), '');
        assert.match(await page.locator('#filesList .qm-file-time').nth(1).textContent(),
            /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
        assert.equal(await page.evaluate(() => window.__x), undefined);
        assert.equal(await page.locator('#filesList img[src="x"]').count(), 0);

        await page.locator('#filesList .qm-file-row', { hasText: 'docs' }).click();
        await page.locator('#filesList .qm-file-name', { hasText: 'deep' }).waitFor();
        assert.equal(await page.textContent('#filesPath'), path.join(root, 'docs'));
        await page.locator('#filesList .qm-file-row').first().click();
        await page.locator('#filesList .qm-file-name', { hasText: 'notes.txt' }).waitFor();
        assert.equal(await page.textContent('#filesPath'), root);
        assert.match(decodeURIComponent(new URL(page.url()).hash), /\?isBack=true$/);

        // The browser's back button shows the sub-folder again.
        await page.goBack();
        await page.locator('#filesList .qm-file-name', { hasText: 'deep' }).waitFor();

        // A folder whose name carries "#", "?", "%" and "&" opens as itself, also after a reload.
        await page.goBack();
        await page.locator('#filesList .qm-file-row', { hasText: 'odd #1' }).click();
        await page.locator('#filesList .qm-file-name', { hasText: 'inside.txt' }).waitFor();
        assert.equal(await page.textContent('#filesPath'), path.join(root, 'odd #1?x=%41&y'));
        await page.reload();
        await page.locator('#filesList .qm-file-name', { hasText: 'inside.txt' }).waitFor();
        assert.deepEqual(page.errors, []);
    });

    it('shows only the folder last opened when the one left answers late', async () => {
        const page = await openFolder(root);
        const docs = path.join(root, 'docs');
        const isDocs = (request) => JSON.parse(request.postData()).path === docs;
        // The answer for "docs" is held until the user has gone back up.
        let asked;
        const docsAsked = new Promise((resolve) => { asked = resolve; });
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await page.route('**/files', async (route) => {
            if (!isDocs(route.request())) {
                await route.continue();
                return;
            }
            asked();
            const response = await route.fetch();
            await held;
            await route.fulfill({ response });
        });
        await page.locator('#filesList .qm-file-row', { hasText: 'docs' }).click();
        await docsAsked;
        await page.goBack();
        await page.locator('#filesList .qm-file-name', { hasText: 'notes.txt' }).waitFor();
        const late = page.waitForResponse((response) => response.url().endsWith('/files') && isDocs(response.request()),
            { timeout: 30000 });
        release();
        await (await late).finished();
        await sleep(300);
        assert.equal(await page.textContent('#filesPath'), root);
        assert.deepEqual(await names(page), ['...', 'docs', 'odd #1?x=%41&y', HOSTILE + '.txt', 'a+b&c#d.txt',
            'notes.txt']);
    });

    it('opens files whose names carry "+", "&", "#" and markup', async () => {
        const page = await openFolder(root);
        for (const [name, body] of [['a+b&c#d.txt', 'plus and hash'], [HOSTILE + '.txt', 'markup']]) {
            const [tab] = await Promise.all([
                page.context().waitForEvent('page'),
                page.locator('#filesList .qm-file-row').filter({ has: page.getByText(name, { exact: true }) }).click(),
            ]);
            await tab.waitForLoadState();
            assert.equal((await tab.textContent('body')).trim(), body);
            const url = new URL(tab.url());
            assert.equal(url.searchParams.get('path'), path.join(root, name));
            assert.equal(url.searchParams.get('token'), TOKEN);
            await tab.close();
        }
    });

    it('downloads the ticked rows as one archive', async () => {
        const page = await openFolder(root);
        const rows = page.locator('#filesList .qm-file-row');
        await rows.filter({ hasText: 'docs' }).locator('input').check();
        assert.equal(await page.textContent('#downloadButton'), '下载文件(1)');
        await rows.filter({ hasText: 'notes.txt' }).locator('input').check();
        assert.equal(await page.textContent('#downloadButton'), '下载文件(2)');
        assert.equal(await page.locator('#selectAllBox').isVisible(), true);

        const [download] = await Promise.all([page.waitForEvent('download'),
            waitNotification(page, '文件打包成功，开始下载'), page.click('#downloadButton')]);
        const file = path.join(tempDir('qm-web-zip-'), 'files.zip');
        await download.saveAs(file);
        assert.deepEqual(zipEntries(file).sort(), ['docs/deep/inner.txt', 'notes.txt']);

        // "全选" ticks every row but the way up.
        await page.check('#selectAll');
        assert.equal(await page.textContent('#downloadButton'), '下载文件(5)');
        // Changing page clears the selection.
        await page.click('#navMenus li[data-key="chat"] a');
        await page.locator('#page-chat').waitFor();
        assert.equal(await page.locator('#downloadButton').isVisible(), false);
    });

    it('reports a failed archive', async () => {
        const page = await openFolder(root);
        const gone = path.join(root, 'gone.txt');
        fs.writeFileSync(gone, 'soon gone');
        await page.reload();
        await ready(page);
        await page.locator('#filesList .qm-file-row', { hasText: 'gone.txt' }).locator('input').check();
        fs.unlinkSync(gone);
        await Promise.all([waitNotification(page, '文件正在打包中...'), waitNotification(page, '打包文件失败'),
            page.click('#downloadButton')]);
        assert.equal(await page.locator('#loading').isVisible(), false);
    });

    it('says why when the archive folder is full', async () => {
        const page = await openFolder(root);
        // An archive waiting for its download that takes the whole quota; sparse, so it uses no disk.
        const waiting = path.join(desktop.receive, '.cache', '0123456789abcdef0123456789abcdef.zip');
        fs.mkdirSync(path.dirname(waiting), { recursive: true });
        fs.writeFileSync(waiting, '');
        fs.truncateSync(waiting, 3 * 1024 ** 3);
        try {
            await page.locator('#filesList .qm-file-row', { hasText: 'notes.txt' }).locator('input').check();
            await Promise.all([waitNotification(page, '打包文件失败：打包空间不足，请稍后再试'),
                page.click('#downloadButton')]);
            assert.equal(await page.locator('#loading').isVisible(), false);
        } finally {
            fs.unlinkSync(waiting);
        }
    });
});
