// A file opened from the browser runs on the desktop's origin: an HTML file
// (or an SVG picture) with a script must not get at the page's token.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after, afterEach } = require('node:test');
const { assert, closePages, Desktop, openBrowser, openPage, ready, tempDir } = require('./support');

const TOKEN = '5afe5afe5afe5afe5afe5afe5afe5afe';
// Each file tries to read the token from local storage and from its own
// address, and to send it anywhere it can.
const STEAL = 'var t = localStorage.getItem("token") + "|" + location.search;' +
    'document.title = "stolen:" + t; fetch("/files?leak=" + encodeURIComponent(t));';

describe('opened files', () => {
    let browser;
    let desktop;
    let folder;
    before(async () => {
        browser = await openBrowser();
        folder = tempDir('qm-web-safe-');
        fs.writeFileSync(path.join(folder, 'evil.html'), '<html><body><script>' + STEAL + '</script>evil</body></html>');
        fs.writeFileSync(path.join(folder, 'evil.svg'), '<svg xmlns="http://www.w3.org/2000/svg"><script>' + STEAL +
            '</script></svg>');
        fs.writeFileSync(path.join(folder, 'plain.htm.txt'), '<script>' + STEAL + '</script>');
        desktop = await Desktop.approved(TOKEN);
    });
    after(async () => {
        await desktop.stop();
        await browser.close();
    });
    // Each test's pages close with it: an address holds only two chat connections.
    afterEach(closePages);

    for (const name of ['evil.html', 'evil.svg', 'plain.htm.txt']) {
        it('runs no script of ' + name, async () => {
            const page = await openPage(browser, desktop, { token: TOKEN,
                hash: '#nav-item-files' + encodeURI(folder) + '?isBack=false' });
            await ready(page);
            const leaks = [];
            page.context().on('request', (request) => {
                if (request.url().includes('leak=')) {
                    leaks.push(request.url());
                }
            });
            const [tab] = await Promise.all([page.context().waitForEvent('page'),
                page.locator('#filesList .qm-file-row', { hasText: name }).click()]);
            await tab.waitForLoadState();
            await tab.waitForTimeout(500);
            assert.ok(!(await tab.title()).startsWith('stolen:'), await tab.title());
            assert.deepEqual(leaks, []);
            // The tab cannot reach back into the page either.
            assert.equal(await tab.evaluate(() => window.opener), null);
            await tab.close();
        });
    }
});
