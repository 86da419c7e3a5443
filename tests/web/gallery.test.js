// The gallery: one card per picture folder, pictures of a folder, thumbnails
// fetched only for cards that have come into view (each once), ticked cards
// downloaded as one archive, and the context menu of a picture.
'use strict';

const path = require('node:path');
const { describe, it, before, after, afterEach } = require('node:test');
const { assert, closePages, Desktop, openBrowser, galleryPage, waitNotification, zipEntries, until, HOSTILE,
    pictureFolder, tempDir } = require('./support');

const TOKEN = 'cafebabecafebabecafebabecafebabe';
const ALBUM_SIZE = 40;

describe('gallery', () => {
    let browser;
    let desktop;
    before(async () => {
        browser = await openBrowser();
        const album = Array.from({ length: ALBUM_SIZE }, (_, i) => 'p' + String(i).padStart(2, '0') + '.png');
        const pictures = pictureFolder({ '': ['cover.png'], Album: album, Trip: ['beach.png'],
            [HOSTILE]: ['x.png'] });
        desktop = await Desktop.approved(TOKEN, { pictures });
    });
    after(async () => {
        await desktop.stop();
        await browser.close();
    });
    // Each test's pages close with it: an address holds only two chat connections.
    afterEach(closePages);

    function gallery(options = {}) {
        return galleryPage(browser, desktop, Object.assign({ token: TOKEN }, options));
    }

    // The indexes of the thumbnails asked for pictures. A folder's cover has
    // the index of its first picture, and the covers of the folder list may
    // still be asked for once this listens: they are left out.
    function pictureThumbRequests(page) {
        const seen = [];
        page.on('request', (request) => {
            const url = new URL(request.url());
            if (url.pathname.startsWith('/imageload/') && decodeURIComponent(url.pathname).endsWith('.png')) {
                seen.push(url.searchParams.get('index'));
            }
        });
        return seen;
    }

    // How many cards are at least half in view, by an observer with the
    // page's threshold.
    function cardsInView(page) {
        return page.locator('#mediaList .qm-card').evaluateAll((cards) => new Promise((resolve) => {
            const observer = new IntersectionObserver((entries) => {
                observer.disconnect();
                resolve(entries.filter((entry) => entry.isIntersecting && entry.intersectionRatio >= 0.5).length);
            }, { threshold: [0.5] });
            cards.forEach((card) => observer.observe(card));
        }));
    }

    // How many cards the page has given a thumbnail address.
    function thumbnailsSet(page) {
        return page.locator('#mediaList .qm-card-thumb').evaluateAll((all) =>
            all.filter((thumb) => thumb.style.backgroundImage.includes('/imageload/')).length);
    }

    it('lists the folders with cut names and their covers', async () => {
        const page = await gallery();
        const cards = page.locator('#mediaList .qm-card');
        assert.equal(await cards.count(), 4);
        const shown = await page.locator('#mediaList .qm-card-name').allTextContents();
        const full = ['Pictures(1)', HOSTILE + '(1)', 'Album(' + ALBUM_SIZE + ')', 'Trip(1)'];
        assert.deepEqual(shown, full.map((n) => (n.length > 18 ? n.substring(0, 15) + '...' : n)));
        assert.equal(await page.evaluate(() => window.__x), undefined);
        assert.equal(await page.locator('#mediaList img[src="x"]').count(), 0);

        // Each cover is a 200 x 200 JPEG thumbnail.
        await until(() => cards.evaluateAll((all) => all.every((c) =>
            c.querySelector('.qm-card-thumb').style.backgroundImage.includes('/imageload/'))), 'the covers');
        const thumb = await cards.nth(2).locator('.qm-card-thumb').evaluate(async (element) => {
            const url = /url\("(.*)"\)/.exec(element.style.backgroundImage)[1];
            const answer = await fetch(url);
            const bitmap = await createImageBitmap(await answer.blob());
            return { type: answer.headers.get('content-type'), width: bitmap.width, height: bitmap.height, url };
        });
        assert.equal(thumb.type, 'image/jpeg');
        assert.deepEqual([thumb.width, thumb.height], [200, 200]);
        assert.match(thumb.url, /^\/imageload\/Album\(40\)\?index=\d+&token=cafebabe/);
    });

    it('fetches thumbnails only for cards in view, each once', async () => {
        const page = await gallery({ viewport: { width: 900, height: 600 } });
        const seen = pictureThumbRequests(page);
        await page.locator('#mediaList .qm-card', { hasText: 'Album' }).click();
        await until(async () => await page.locator('#mediaList .qm-card').count() === ALBUM_SIZE, 'the album');
        // Every card in view, and every card given a thumbnail, has asked for it.
        const inView = await cardsInView(page);
        await until(async () => seen.length >= Math.max(inView, await thumbnailsSet(page)),
            'the thumbnails of the cards in view');
        const first = seen.length;
        assert.ok(first > 0 && first < ALBUM_SIZE / 2, 'thumbnails before scrolling: ' + first);

        // Playwright scrolls the last card in once its place has settled, and again if it moves.
        await page.locator('#mediaList .qm-card').last().scrollIntoViewIfNeeded();
        await until(() => seen.length > first, 'thumbnails after scrolling');
        await page.locator('#content').evaluate((c) => c.scrollTo(0, 0));
        await page.waitForTimeout(500);
        assert.equal(new Set(seen).size, seen.length, 'a thumbnail asked twice');
    });

    it('opens a picture, toggles ticks while any is ticked, and downloads the ticked cards', async () => {
        const page = await gallery();
        await page.locator('#mediaList .qm-card', { hasText: 'Trip' }).click();
        await page.locator('#mediaList .qm-card').first().waitFor();
        assert.match(decodeURIComponent(new URL(page.url()).hash), /^#nav-item-media\?index=\d+$/);
        const [tab] = await Promise.all([page.context().waitForEvent('page'),
            page.locator('#mediaList .qm-card').first().click()]);
        await tab.waitForLoadState();
        assert.equal(new URL(tab.url()).pathname, '/file/beach.png');
        assert.equal(await tab.evaluate(() => document.images[0] && document.images[0].naturalWidth), 256);
        await tab.close();

        await page.goBack();
        await page.locator('#mediaList .qm-card', { hasText: 'Album' }).waitFor();
        const cards = page.locator('#mediaList .qm-card');
        await cards.filter({ hasText: 'Trip' }).locator('input').check();
        // With a card ticked a click ticks instead of opening.
        await cards.filter({ hasText: 'Pictures' }).click();
        assert.equal(await page.textContent('#downloadButton'), '下载文件(2)');
        assert.equal(new URL(page.url()).hash, '#nav-item-media?index=-1');

        const [download] = await Promise.all([page.waitForEvent('download'),
            waitNotification(page, '文件打包成功，开始下载'), page.click('#downloadButton')]);
        const file = path.join(tempDir('qm-web-zip-'), 'media.zip');
        await download.saveAs(file);
        assert.deepEqual(zipEntries(file).sort(), ['Pictures/cover.png', 'Trip/beach.png']);
    });

    it('copies a picture link from its menu', async () => {
        const page = await gallery();
        await page.locator('#mediaList .qm-card', { hasText: 'Trip' }).click({ button: 'right' });
        assert.deepEqual(await page.locator('#contextMenu .qm-context-item').allTextContents(), ['打开']);
        await page.locator('#mediaList .qm-card', { hasText: 'Trip' }).click();
        await page.locator('#mediaList .qm-card').first().waitFor();
        await page.locator('#mediaList .qm-card').first().click({ button: 'right' });
        assert.deepEqual(await page.locator('#contextMenu .qm-context-item').allTextContents(), ['打开', '复制链接']);
        await Promise.all([waitNotification(page, '复制成功'),
            page.locator('#contextMenu .qm-context-item', { hasText: '复制链接' }).click()]);
    });
});
