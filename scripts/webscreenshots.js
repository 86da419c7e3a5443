// Screenshots of the web client for `make screenshots` (scripts/screenshots.sh).
//   node webscreenshots.js prepare <home> <theme>       demo settings, files, pictures, token
//   node webscreenshots.js shoot <home> <theme> <out> <url>   the screens, as PNG files:
//     web_<screen>[_phone]_<theme>.png, at desktop and at phone size
// "shoot" runs inside the program's network namespace; chromium is Debian's,
// driven by playwright-core from tests/web/node_modules.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'web', 'node_modules', 'playwright-core'));

const TOKEN = '5c4ee45c4ee45c4ee45c4ee45c4ee45c';

async function launch() {
    const executable = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
    return chromium.launch({ executablePath: executable, args: process.getuid() === 0 ? ['--no-sandbox'] : [] });
}

// Landscape-like demo pictures drawn by the browser (no photos are shipped).
async function drawPictures(folder, names, seed) {
    const browser = await launch();
    const page = await browser.newPage();
    let n = seed;
    for (const name of names) {
        const data = await page.evaluate((s) => {
            const random = (() => { let x = s * 9301 + 49297; return () => ((x = (x * 9301 + 49297) % 233280) / 233280); })();
            const canvas = document.createElement('canvas');
            canvas.width = 800;
            canvas.height = 600;
            const c = canvas.getContext('2d');
            const hue = Math.floor(random() * 360);
            const sky = c.createLinearGradient(0, 0, 0, 600);
            sky.addColorStop(0, `hsl(${hue}, 70%, ${55 + random() * 20}%)`);
            sky.addColorStop(1, `hsl(${(hue + 40) % 360}, 80%, 85%)`);
            c.fillStyle = sky;
            c.fillRect(0, 0, 800, 600);
            c.fillStyle = `hsla(${(hue + 180) % 360}, 90%, 75%, 0.9)`;
            c.beginPath();
            c.arc(150 + random() * 500, 120 + random() * 120, 40 + random() * 50, 0, Math.PI * 2);
            c.fill();
            for (let layer = 0; layer < 3; layer++) {
                c.fillStyle = `hsl(${(hue + 200 + layer * 15) % 360}, ${30 + layer * 10}%, ${45 - layer * 12}%)`;
                c.beginPath();
                c.moveTo(0, 600);
                let y = 320 + layer * 80 + random() * 40;
                for (let x = 0; x <= 800; x += 80) {
                    y = Math.max(200, Math.min(560, y + (random() - 0.5) * 140));
                    c.lineTo(x, y);
                }
                c.lineTo(800, 600);
                c.fill();
            }
            return canvas.toDataURL('image/png').split(',')[1];
        }, n++);
        fs.writeFileSync(path.join(folder, name), Buffer.from(data, 'base64'));
    }
    await browser.close();
}

async function prepare(home, theme) {
    const config = path.join(home, '.Quillmar');
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, 'config.ini'), ['[General]', 'theme=' + theme, 'userName=Studio-PC',
        'filePath=' + path.join(home, 'Quillmar'), 'web_service=true', 'contextMenu=false',
        'allow_background_running=false'].join('\n') + '\n');
    const pictures = path.join(home, 'Pictures');
    fs.mkdirSync(path.join(home, '.config'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'),
        `XDG_PICTURES_DIR="${pictures}"\nXDG_VIDEOS_DIR="${path.join(home, 'Videos')}"\n`);
    const albums = { 'Camera': 9, 'Holiday 2026 in the mountains': 6, 'Screenshots': 4, 'Wallpapers': 3 };
    let seed = 1;
    for (const [album, count] of Object.entries(albums)) {
        const folder = path.join(pictures, album);
        fs.mkdirSync(folder, { recursive: true });
        const names = Array.from({ length: count }, (_, i) => `IMG_2026${String(1201 + i)}_${String(seed + i).padStart(4, '0')}.png`);
        await drawPictures(folder, names, seed);
        seed += count;
    }
    await drawPictures(pictures, ['cover.png', 'portrait.png'], 97);
    for (const folder of ['Documents', 'Downloads', 'Music', 'Videos', 'Projects/quillmar']) {
        fs.mkdirSync(path.join(home, folder), { recursive: true });
    }
    fs.writeFileSync(path.join(home, 'notes.txt'), 'Shopping list\n');
    fs.writeFileSync(path.join(home, '季度报告.pdf'), Buffer.alloc(48000, 1));
    fs.writeFileSync(path.join(home, 'budget 2026.xlsx'), Buffer.alloc(12000, 2));
    fs.writeFileSync(path.join(home, 'a+b & c #1.txt'), 'name with signs\n');
    execFileSync('python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE IF NOT EXISTS token (id VARCHAR(32) PRIMARY KEY, ip VARCHAR(16), custom INTEGER, isdel INTEGER)")
db.execute("INSERT OR IGNORE INTO token (id, custom, ip, isdel) VALUES (?, 0, '', 0)", (sys.argv[2],))
db.commit()
`, path.join(config, 'token_list_new.db'), TOKEN]);
}

function chatItems(home) {
    const picture = path.join(home, 'Pictures', 'Camera');
    const first = fs.readdirSync(picture).sort()[0];
    return [
        { isLeft: true, devName: 'Pixel 8', devType: 0, message: '今晚七点在老地方见？', messageType: 0 },
        { isLeft: false, devName: 'Pixel 8 ← 我', devType: 0, message: '好的，我带上照片。\r\n顺便把报告也发你。', messageType: 0 },
        { isLeft: false, devName: 'Pixel 8', devType: 1, message: '季度报告.pdf', messageType: 2, isFile: true,
            filePath: path.join(home, '季度报告.pdf'), fileSize: '46.88KB' },
        { isLeft: true, devName: 'Pixel 8', devType: 0, message: first, messageType: 1, isFile: true,
            filePath: path.join(picture, first), fileSize: '512KB' },
        { isLeft: true, devName: 'Office-PC', devType: 1, message: 'Build 1.4 is ready for testing.', messageType: 0 },
        { isLeft: false, devName: '所有设备 ← 我', devType: 0, message: '收到 👍', messageType: 0 },
    ].map((item, i) => Object.assign({ _id: 'chat-msg-' + (i + 1), isClip: false, filePath: '', fileSize: '' }, item));
}

// Two made-up peers for the device chooser: the program runs alone in its
// namespace, so the page's WebSocket is given this list instead of an empty one.
const PEERS = [
    { devName: 'Pixel 8', devIP: '192.168.1.23', devPort: 5856, devMode: 'phone', dataVersion: 4,
        address: '192.168.1.23:5856' },
    { devName: 'Office-PC', devIP: '192.168.1.40', devPort: 5856, devMode: 'pc', dataVersion: 4,
        address: '192.168.1.40:5856' },
];

// The screens of one size: desktop (1280 x 800) or a phone (390 x 844, touch,
// no hover; the header with a selection also at 360 x 740).
async function shootSize(browser, home, theme, out, url, phone, shots) {
    const suffix = phone ? '_phone' : '';
    const size = phone ? { width: 390, height: 844 } : { width: 1280, height: 800 };
    const sockets = [];
    async function pageWith(token, viewport = size) {
        const context = await browser.newContext({ viewport, colorScheme: theme === 'dark' ? 'dark' : 'light',
            deviceScaleFactor: 1, hasTouch: phone, isMobile: phone });
        if (token) {
            await context.addInitScript(([t, items]) => {
                if (!localStorage.getItem('token')) {
                    localStorage.setItem('token', t);
                    localStorage.setItem('chatMessages', JSON.stringify(items));
                }
            }, [token, chatItems(home)]);
            await context.routeWebSocket(/\/wss/, (ws) => {
                const server = ws.connectToServer();
                server.onMessage((message) => {
                    const command = JSON.parse(message);
                    ws.send(command.cmd === 2 ? JSON.stringify({ cmd: 2, data: PEERS }) : message);
                });
                sockets.push(ws);
            });
        }
        return context.newPage();
    }
    async function snap(page, name, variant = suffix) {
        await page.waitForTimeout(600);
        const file = path.join(out, `web_${name}${variant}_${theme}.png`);
        await page.screenshot({ path: file });
        shots.push(file);
    }
    function tick(locator) {
        return phone ? locator.tap() : locator.click();
    }
    const filesHash = '#nav-item-files' + encodeURI(home) + '?isBack=false';

    // The program scans the pictures after start: wait for the folders.
    const page = await pageWith(TOKEN);
    for (let i = 0; i < 40; i++) {
        await page.goto(url);
        await page.locator('#layout').waitFor({ state: 'visible' });
        await page.waitForTimeout(300);
        if (await page.locator('#mediaList .qm-card').count() > 0) {
            break;
        }
        await page.waitForTimeout(500);
    }
    await snap(page, 'main');
    await tick(page.locator('#mediaList .qm-card', { hasText: 'Camera' }).locator('.qm-card-thumb'));
    await page.locator('#mediaList .qm-card').nth(3).waitFor();
    await tick(page.locator('#mediaList .qm-card').nth(1).locator('.qm-card-check'));
    await tick(page.locator('#mediaList .qm-card').nth(2).locator('.qm-card-check'));
    await snap(page, 'gallery');
    await page.goto(url + filesHash);
    await page.locator('#filesList .qm-file-row').nth(2).waitFor();
    if (phone) {
        await tick(page.locator('#filesList .qm-file-row', { hasText: 'notes.txt' }).locator('.qm-file-check'));
    }
    await snap(page, 'files');
    await page.goto(url + '#nav-item-chat');
    await page.locator('#chatList .qm-msg').nth(3).waitFor();
    await page.locator('#chatList .qm-msg-picture img').evaluate((img) => img.decode().catch(() => {}));
    await snap(page, 'chat');

    await tick(page.locator('#uploadButton'));
    await page.locator('#uploadDialog').waitFor({ state: 'visible' });
    await snap(page, 'upload');
    await page.setInputFiles('#uploadInput', { name: 'holiday.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(16) });
    await page.locator('#deviceDialog .qm-device-choice').nth(PEERS.length).waitFor();
    await snap(page, 'devices');
    await page.locator('#deviceDialog .close').click();
    await page.locator('#deviceDialog').waitFor({ state: 'hidden' });

    // The page reconnects after 5 s; the dialog is shot before that.
    await Promise.all(sockets.map((ws) => ws.close()));
    await page.locator('#disconnectDialog').waitFor({ state: 'visible' });
    await snap(page, 'disconnected');

    if (phone) {
        // The narrowest phone the header is laid out for, with a selection.
        const narrow = await pageWith(TOKEN, { width: 360, height: 740 });
        await narrow.goto(url + filesHash);
        await narrow.locator('#filesList .qm-file-row').nth(2).waitFor();
        await tick(narrow.locator('#filesList .qm-file-row', { hasText: 'notes.txt' }).locator('.qm-file-check'));
        await snap(narrow, 'files', '_phone360');
    }
    const stranger = await pageWith(null);
    await stranger.goto(url);
    await stranger.locator('#passDialog').waitFor({ state: 'visible' });
    await snap(stranger, 'approval');
}

async function shoot(home, theme, out, url) {
    const browser = await launch();
    const shots = [];
    for (const phone of [false, true]) {
        await shootSize(browser, home, theme, out, url, phone, shots);
    }
    await browser.close();
    shots.forEach((file) => console.log('screenshots: ' + file));
}

const [mode, home, theme, out, url] = process.argv.slice(2);
(mode === 'prepare' ? prepare(home, theme) : shoot(home, theme, out, url)).catch((error) => {
    console.error(error);
    process.exit(1);
});
