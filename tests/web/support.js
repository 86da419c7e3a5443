// Helpers of the browser tests. They run inside host 1 of a pair of network
// namespace hosts (run.sh builds them): Desktop starts the headless harness
// with the web service in a host, with its own HOME; openBrowser() drives
// Debian's chromium through playwright-core.
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const HARNESS = process.env.QUILLMAR_HARNESS;
const NETNS = process.env.QUILLMAR_NETNS;
const TAG = process.env.QM_TAG;
const PICTURE = path.join(__dirname, '..', '..', 'res', 'img', 'ic_launcher.png');

function hostAddress(host) {
    return execFileSync(NETNS, ['addr', TAG, String(host)]).toString().trim();
}

function tempDir(prefix) {
    return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls fn until it returns a truthy value; fails after timeout ms.
async function until(fn, what, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
        const value = await fn();
        if (value) {
            return value;
        }
        if (Date.now() > end) {
            throw new Error('timed out waiting for ' + what);
        }
        await sleep(100);
    }
}

// The token store's table, as the program creates it; rows inserted here are
// what the desktop's approval stores.
function approveToken(home, token, ip = '') {
    const db = path.join(home, '.Quillmar', 'token_list_new.db');
    execFileSync('python3', ['-c', `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=10)
db.execute("CREATE TABLE IF NOT EXISTS token (id VARCHAR(32) PRIMARY KEY, ip VARCHAR(16), custom INTEGER, isdel INTEGER)")
db.execute("INSERT INTO token (id, custom, ip, isdel) VALUES (?, 0, ?, 0)", (sys.argv[2], sys.argv[3]))
db.commit()
`, db, token, ip]);
}

class Desktop {
    // settings: extra config.ini keys; pictures: folder that the XDG pictures
    // location points to (the gallery's source).
    constructor({ host = 1, name = 'desk', settings = {}, home = null, pictures = null } = {}) {
        this.host = host;
        this.name = name;
        this.home = home || tempDir('qm-web-' + name + '-');
        this.receive = path.join(this.home, 'recv');
        this.events = [];
        this.waiters = [];
        this.stderr = [];
        const config = path.join(this.home, '.Quillmar');
        fs.mkdirSync(config, { recursive: true });
        if (!home) {
            const values = Object.assign({
                userName: name,
                filePath: this.receive,
                web_service: 'true',
                contextMenu: 'false',
            }, settings);
            fs.writeFileSync(path.join(config, 'config.ini'), '[General]\n' +
                Object.entries(values).map(([k, v]) => k + '=' + v).join('\n') + '\n');
            const xdg = path.join(this.home, '.config');
            fs.mkdirSync(xdg, { recursive: true });
            const pics = pictures || path.join(this.home, 'NoPictures');
            fs.writeFileSync(path.join(xdg, 'user-dirs.dirs'),
                `XDG_PICTURES_DIR="${pics}"\nXDG_VIDEOS_DIR="${path.join(this.home, 'NoVideos')}"\n`);
        }
    }

    // A started desktop whose token store already holds token.
    static async approved(token, options = {}) {
        const desktop = new Desktop(options);
        approveToken(desktop.home, token);
        return desktop.start();
    }

    async start() {
        const args = [HARNESS, '--name', this.name, '--web-service', '1'];
        const command = this.host === 1 ? args : [NETNS, 'exec', TAG, String(this.host), ...args];
        const runtime = path.join(this.home, 'run');
        fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
        this.proc = spawn(command[0], command.slice(1), {
            env: Object.assign({}, process.env, {
                HOME: this.home, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: path.join(this.home, '.config'),
                QT_QPA_PLATFORM: 'offscreen',
            }),
            stdio: ['pipe', 'pipe', 'pipe'],
        });
        this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
        readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
            let event;
            try {
                event = JSON.parse(line);
            } catch (e) {
                event = { event: 'garbage', line };
            }
            this.events.push(event);
            this.waiters.slice().forEach((w) => w());
        });
        readline.createInterface({ input: this.proc.stderr }).on('line', (line) => {
            this.stderr.push(line);
        });
        const ready = await this.waitEvent('ready', () => true, 30000);
        this.ip = hostAddress(this.host);
        this.port = ready.tcpPort;
        this.key = this.ip + ':' + this.port;
        this.url = 'http://' + this.key + '/';
        return this;
    }

    // The first event of that kind matching pred since the last call took one.
    waitEvent(kind, pred = () => true, timeout = 10000) {
        return new Promise((resolve, reject) => {
            const check = () => {
                const at = this.events.findIndex((e) => e.event === kind && pred(e));
                if (at >= 0) {
                    const [event] = this.events.splice(at, 1);
                    this.waiters = this.waiters.filter((w) => w !== check);
                    clearTimeout(timer);
                    resolve(event);
                }
            };
            const timer = setTimeout(() => {
                this.waiters = this.waiters.filter((w) => w !== check);
                reject(new Error(`${this.name}: no ${kind} event in ${timeout} ms; stderr:\n` +
                    this.stderr.slice(-20).join('\n')));
            }, timeout);
            this.waiters.push(check);
            check();
        });
    }

    count(kind) {
        return this.events.filter((e) => e.event === kind).length;
    }

    command(cmd, fields = {}) {
        this.proc.stdin.write(JSON.stringify(Object.assign({ cmd }, fields)) + '\n');
    }

    async stop() {
        if (!this.proc || this.proc.exitCode !== null) {
            return;
        }
        this.command('quit');
        const done = await Promise.race([this.exited.then(() => true), sleep(15000).then(() => false)]);
        if (!done) {
            this.proc.kill('SIGKILL');
            await this.exited;
        }
    }
}

async function openBrowser() {
    const executable = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
    // Chromium's own sandbox cannot start as root.
    const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
    return chromium.launch({ executablePath: executable, args });
}

// The browser profiles that openPage made and that are still open.
const contexts = new Set();

// Closes the pages that openPage made: one address holds only two chat
// connections at a time, so a suite closes a test's pages once it ends.
async function closePages() {
    await Promise.all([...contexts].map((context) => context.close()));
}

// A fresh browser profile on the desktop's page. token: the access token put
// into local storage before the page's first load; touch: a phone's screen,
// with touch events and no hover.
async function openPage(browser, desktop, { token = null, viewport = { width: 1200, height: 800 },
    hash = '', colorScheme = 'light', touch = false } = {}) {
    const context = await browser.newContext({ acceptDownloads: true, viewport, colorScheme, hasTouch: touch,
        isMobile: touch });
    context.setDefaultTimeout(10000);
    contexts.add(context);
    context.on('close', () => contexts.delete(context));
    if (token) {
        await context.addInitScript((t) => {
            if (!sessionStorage.getItem('qmSeeded')) {
                sessionStorage.setItem('qmSeeded', '1');
                localStorage.setItem('token', t);
            }
        }, token);
    }
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    await page.goto(desktop.url + hash);
    return page;
}

// A pictures folder for the gallery: folder name ('' for the top) to file
// names, each a copy of a 256 x 256 PNG.
function pictureFolder(folders) {
    const pictures = path.join(tempDir('qm-web-pics-'), 'Pictures');
    for (const [folder, names] of Object.entries(folders)) {
        fs.mkdirSync(path.join(pictures, folder), { recursive: true });
        names.forEach((name) => fs.copyFileSync(PICTURE, path.join(pictures, folder, name)));
    }
    return pictures;
}

// The approved page on the gallery once the desktop's scan, which runs after
// its start, has published the folders.
async function galleryPage(browser, desktop, options) {
    const page = await openPage(browser, desktop, options);
    await ready(page);
    await until(async () => {
        if (await page.locator('#mediaList .qm-card').count() > 0) {
            return true;
        }
        await page.reload();
        await ready(page);
        return false;
    }, 'the gallery folders', 20000);
    return page;
}

// Waits for the approved layout and the WebSocket device list. The first page of a cold browser, beside
// the whole sanitizer suite running at once, can take longer than the 10 s of other waits.
async function ready(page) {
    await page.locator('#layout').waitFor({ state: 'visible', timeout: 30000 });
    await page.waitForFunction(() => QuillmarChat.isConnected(), null, { timeout: 30000 });
}

// The texts of the notifications on screen, newest first.
function notifications(page) {
    return page.locator('.qm-notify-text').allTextContents();
}

async function waitNotification(page, text, timeout = 10000) {
    await page.locator('.qm-notify-text', { hasText: text }).first().waitFor({ timeout });
}

// The entry names of a ZIP archive.
function zipEntries(file) {
    const out = execFileSync('python3', ['-c',
        'import sys, zipfile, json; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))', file]);
    return JSON.parse(out.toString());
}

const HOSTILE = '<img src=x onerror=window.__x=1>';

module.exports = {
    assert, Desktop, openBrowser, openPage, closePages, ready, notifications, waitNotification, approveToken,
    zipEntries, until, sleep, tempDir, hostAddress, HOSTILE, PICTURE, pictureFolder, galleryPage,
};
