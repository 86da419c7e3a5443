// The page on a phone's touch screen, which has no hover: the gallery's
// selection boxes are shown and taken by a tap, and with files ticked the
// header keeps every item on one line inside its 60 px and the screen.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { assert, Desktop, openBrowser, openPage, galleryPage, ready, zipEntries, until, tempDir,
    pictureFolder } = require('./support');

const TOKEN = 'babefacebabefacebabefacebabeface';
const PHONES = [{ width: 360, height: 740 }, { width: 390, height: 844 }];

// Where each header item sits, and on how many lines its text is laid out.
function headerLayout(page) {
    return page.evaluate(() => {
        const lines = (element) => {
            const tops = new Set();
            const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                if (node.data.trim()) {
                    const range = document.createRange();
                    range.selectNodeContents(node);
                    Array.from(range.getClientRects()).forEach((r) => tops.add(Math.round(r.top)));
                }
            }
            return tops.size;
        };
        const box = (element) => {
            const r = element.getBoundingClientRect();
            return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
        };
        const header = document.querySelector('.qm-header');
        const actions = document.querySelector('.qm-header-actions');
        return {
            screen: window.innerWidth,
            header: box(header),
            hiddenActions: actions.scrollWidth - actions.clientWidth,
            items: ['#sidebarToggle', '#webName', '#downloadButton', '#selectAllBox', '#uploadButton'].map((id) => {
                const element = document.querySelector(id);
                return Object.assign(box(element), { id, lines: lines(element), text: element.textContent.trim() });
            }),
        };
    });
}

describe('on a phone', () => {
    let browser;
    let desktop;
    let root;
    before(async () => {
        browser = await openBrowser();
        const pictures = pictureFolder({ '': ['cover.png'], Trip: ['beach.png', 'dunes.png'] });
        // Enough entries for a four-digit count on the download button, as a
        // camera's folder has.
        root = tempDir('qm-web-phone-files-');
        fs.mkdirSync(path.join(root, 'docs'));
        for (let i = 1; i <= 1000; i++) {
            fs.writeFileSync(path.join(root, `note ${i}.txt`), 'note');
        }
        desktop = await Desktop.approved(TOKEN, { pictures });
    });
    after(async () => {
        await desktop.stop();
        await browser.close();
    });

    for (const viewport of PHONES) {
        it(`shows the picture boxes and downloads tapped pictures at ${viewport.width} px`, async () => {
            const page = await galleryPage(browser, desktop, { token: TOKEN, viewport, touch: true });
            const cards = page.locator('#mediaList .qm-card');
            const boxesShown = () => cards.locator('.qm-card-check').evaluateAll((all) => all.length > 0 &&
                all.every((box) => getComputedStyle(box).opacity === '1' && box.getBoundingClientRect().right <=
                    window.innerWidth));
            await until(boxesShown, 'the boxes of the folders, with nothing ticked');

            await cards.filter({ hasText: 'Trip' }).locator('.qm-card-thumb').tap();
            // The folder list has two cards as well: wait for the pictures themselves.
            await page.locator('#mediaList .qm-card:not(.qm-card-folder)').nth(1).waitFor();
            await until(boxesShown, 'the boxes of the pictures');
            // A tap on a picture still opens it.
            const [tab] = await Promise.all([page.context().waitForEvent('page'),
                cards.first().locator('.qm-card-thumb').tap()]);
            await tab.waitForLoadState();
            assert.equal(new URL(tab.url()).pathname, '/file/beach.png');
            await tab.close();

            // A tap on a box ticks it, and a second tap unticks it, without opening anything.
            const hash = new URL(page.url()).hash;
            await cards.nth(0).locator('.qm-card-check').tap();
            assert.equal(await page.textContent('#downloadButton'), '下载文件(1)');
            await cards.nth(1).locator('.qm-card-check').tap();
            await cards.nth(1).locator('.qm-card-check').tap();
            assert.equal(await page.textContent('#downloadButton'), '下载文件(1)');
            await cards.nth(1).locator('.qm-card-check').tap();
            assert.equal(await page.textContent('#downloadButton'), '下载文件(2)');
            assert.equal(new URL(page.url()).hash, hash);
            assert.equal(page.context().pages().length, 1);

            const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#downloadButton').tap()]);
            const file = path.join(tempDir('qm-web-phone-zip-'), 'pictures.zip');
            await download.saveAs(file);
            assert.deepEqual(zipEntries(file).sort(), ['beach.png', 'dunes.png']);
            await page.context().close();
        });
    }

    for (const theme of ['light', 'dark']) {
        for (const viewport of PHONES) {
            it(`keeps the header on one line with files ticked at ${viewport.width} px, ${theme}`, async () => {
                desktop.command('theme', { theme });
                await desktop.waitEvent('themeSent');
                const page = await openPage(browser, desktop, { token: TOKEN, viewport, touch: true,
                    colorScheme: theme, hash: '#nav-item-files' + encodeURI(root) + '?isBack=false' });
                await ready(page);
                assert.equal(await page.evaluate(() => document.body.className), 'theme-' + theme);
                const rows = page.locator('#filesList .qm-file-row');
                await rows.nth(12).waitFor();

                await rows.nth(2).locator('.qm-file-check').tap();
                const one = await headerLayout(page);
                await page.locator('#selectAllBox').tap();
                const all = await headerLayout(page);
                assert.deepEqual([one, all].map((layout) => layout.items[2].text), ['下载文件(1)', '下载文件(1001)']);
                for (const layout of [one, all]) {
                    const where = JSON.stringify(layout);
                    assert.equal(layout.header.height, 60, where);
                    assert.equal(layout.hiddenActions, 0, where);
                    assert.equal(layout.items[0].width, 36, 'the menu button: ' + where);
                    for (const item of layout.items) {
                        assert.ok(item.width > 0 && item.top >= layout.header.top && item.bottom <= layout.header.bottom &&
                            item.left >= 0 && item.right <= layout.screen, item.id + ': ' + where);
                        assert.ok(item.text === '' || item.lines === 1, item.id + ' on one line: ' + where);
                    }
                }
                assert.deepEqual(page.errors, []);
                await page.context().close();
            });
        }
    }
});
