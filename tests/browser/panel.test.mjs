// The serve page in Debian's Chromium (headless, through playwright-core),
// against `kavrel serve` on a pseudo-terminal line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, Line, Server, frame, sleep, until } from './harness.mjs';

const DEAD_MAN = 1000;
let browser;
let line;
let server;

before(async () => {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: CHROMIUM, args });
  line = await Line.open();
  server = await Server.start(line, '--protocol', 'PELCO-D', '--dead-man', String(DEAD_MAN));
});

after(async () => {
  await browser?.close();
  server?.stop();
  line?.close();
});

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1200, height: 820 } });
  await page.goto(server.url);
  await page.waitForSelector('#status.up');
  return page;
}

const STOP = frame('PELCO-D', 'YT_StopTurnLeft');

// The start frame the page sends for a move: the library's bytes at the
// speed the page's slider asks for.
async function start(page, action) {
  const speed = await page.evaluate(
    (a) => speedFor(a, Number(document.getElementById('speed').value)), action);
  return server.frame({ action, protocol: 'PELCO-D', ...(speed ? { speed } : {}) });
}

test('the picker lists the 30 protocols of the catalogue, the server\'s selected', async () => {
  const page = await openPage();
  const names = await page.$$eval('#protocol option', (os) => os.map((o) => o.textContent));
  assert.equal(names.length, 30);
  assert.equal(names[6], 'PELCO-D');
  assert.equal(names[29], 'SAMSUNG');
  assert.equal(await page.$eval('#protocol', (s) => s.selectedOptions[0].textContent), 'PELCO-D');
  await page.close();
});

test('holding "left" for 300 ms puts its start and then its stop on the line', async () => {
  const page = await openPage();
  line.clear();
  const LEFT = await start(page, 'pan-left');
  const box = await page.locator('[data-hold="pan-left"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const started = await line.expect(LEFT);
  await sleep(300);
  assert.equal(line.text(), LEFT, 'nothing but the start while held');
  await page.mouse.up();
  const stopped = await line.expect(`${LEFT} ${STOP}`);
  assert.ok(stopped - started >= 250, `the stop came ${stopped - started} ms after the start`);
  await page.close();
});

test('leaving the button while pressed stops the move', async () => {
  const page = await openPage();
  line.clear();
  const box = await page.locator('[data-hold="tilt-up"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await line.expect(await start(page, 'tilt-up'));
  await page.mouse.move(box.x - 200, box.y - 200);
  await line.expect(frame('PELCO-D', 'YT_StopTurnUp'));
  await page.mouse.up();
  await page.close();
});

test('closing the page during a hold still puts the stop on the line within the dead-man time', async () => {
  const page = await openPage();
  line.clear();
  const box = await page.locator('[data-hold="pan-right"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await line.expect(await start(page, 'pan-right'));
  const closed = Date.now();
  await page.close();
  const stopped = await line.expect(frame('PELCO-D', 'YT_StopTurnRight'), DEAD_MAN + 1000);
  assert.ok(stopped - closed <= DEAD_MAN + 200, `the stop came ${stopped - closed} ms after closing`);
});

test('a page that freezes mid-hold is stopped by the server\'s dead-man', async () => {
  const page = await openPage();
  line.clear();
  const LEFT = await start(page, 'pan-left');
  const box = await page.locator('[data-hold="pan-left"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await line.expect(LEFT);
  // The page's timers stop: no more keep-alive messages, the socket open.
  await page.evaluate(() => { clearInterval(state.hold.timer); });
  const silent = Date.now();
  const stopped = await line.expect(`${LEFT} ${STOP}`, DEAD_MAN + 1500);
  const after = stopped - silent;
  assert.ok(after >= DEAD_MAN - 300 && after <= DEAD_MAN + 500, `dead-man stop after ${after} ms`);
  await page.mouse.up();
  await page.close();
});

test('the speed slider sets the speed cells of the move, within the protocol\'s range', async () => {
  const page = await openPage();
  line.clear();
  await page.$eval('#speed', (s) => { s.value = '100'; s.dispatchEvent(new Event('input')); });
  await page.keyboard.down('ArrowLeft');
  await line.expect(await server.frame({ operation: 'left', speed: { pan: 63 } }));
  await page.keyboard.up('ArrowLeft');
  await line.expect(STOP);
  // A protocol without speed cells: the slider is off, with the reason.
  await page.selectOption('#protocol', { label: 'KONY' });
  assert.equal(await page.isDisabled('#speed'), true);
  assert.match(await page.getAttribute('#speed-label', 'title'), /KONY frames carry a fixed speed/);
  await page.close();
});

test('controls the protocol lacks are disabled, with the reason on hover', async () => {
  const page = await openPage();
  // PELCO-D has no presets in this library; PELCO-P has no light.
  const go = page.locator('[data-send="preset-go"]');
  assert.equal(await go.isDisabled(), true);
  assert.match(await go.getAttribute('title'), /PELCO-D has no frame for preset go/);
  await page.selectOption('#protocol', { label: 'PELCO-P' });
  assert.equal(await go.isDisabled(), false);
  const light = page.locator('[data-send="light-on"]');
  assert.equal(await light.isDisabled(), true);
  assert.match(await light.getAttribute('title'), /PELCO-P has no frame for light on/);
  // EVI-D30/D31 has a start for its iris but no stop: not holdable.
  await page.selectOption('#protocol', { label: 'EVI-D30/D31' });
  const iris = page.locator('[data-hold="iris-open"]');
  assert.equal(await iris.isDisabled(), true);
  assert.match(await iris.getAttribute('title'), /EVI-D30\/D31 has no (stop )?frame for iris open/);
  await page.close();
});

test('preset "go" sends its frame for the chosen protocol and address', async () => {
  const page = await openPage();
  line.clear();
  await page.selectOption('#protocol', { label: 'PELCO-P' });
  await page.fill('#address', '3');
  await page.fill('#preset', '7');
  await page.click('[data-send="preset-go"]');
  await line.expect(frame('PELCO-P', 'GoToPreset', '--address', '3', '--param', '7'));
  await page.close();
});

test('zoom is named by its effect and sent as the protocol\'s export for it', async () => {
  const page = await openPage();
  line.clear();
  const op = await page.$eval('[data-hold="zoom-in"]', (b) => b.title.split(': ')[1]);
  const button = page.locator('[data-hold="zoom-in"]');
  await button.hover();
  await page.mouse.down();
  await line.expect(frame('PELCO-D', op));
  await page.mouse.up();
  await line.expect(frame('PELCO-D', op.replace('Start', 'Stop')));
  await page.close();
});

test('an arrow key held moves, its release stops; + holds zoom in', async () => {
  const page = await openPage();
  line.clear();
  const LEFT = await start(page, 'pan-left');
  await page.keyboard.down('ArrowLeft');
  await line.expect(LEFT);
  await sleep(200);
  await page.keyboard.up('ArrowLeft');
  await line.expect(`${LEFT} ${STOP}`);
  line.clear();
  await page.keyboard.down('ArrowUp');
  await page.keyboard.down('ArrowRight');
  await line.expect(await start(page, 'up-right'));
  await page.keyboard.up('ArrowUp');
  await page.keyboard.up('ArrowRight');
  await line.expect(frame('PELCO-D', 'YT_StopTurnTopRight'));
  line.clear();
  const zoom = await page.$eval('[data-hold="zoom-in"]', (b) => b.title.split(': ')[1]);
  await page.keyboard.down('+');
  await line.expect(frame('PELCO-D', zoom));
  await page.keyboard.up('+');
  await line.expect(frame('PELCO-D', zoom.replace('Start', 'Stop')));
  await page.close();
});

test('a gamepad: the left stick moves at the speed it is pushed, a shoulder zooms', async () => {
  const page = await browser.newPage();
  // A stand-in for the browser's Gamepad API, moved by the test.
  await page.addInitScript(() => {
    window.pad = { axes: [0, 0], buttons: Array.from({ length: 8 }, () => ({ pressed: false })) };
    navigator.getGamepads = () => [window.pad];
  });
  await page.goto(server.url);
  await page.waitForSelector('#status.up');
  line.clear();
  await page.evaluate(() => {
    window.pad.axes = [-1, 0];
    window.dispatchEvent(new Event('gamepadconnected'));
  });
  await line.expect(await server.frame({ operation: 'left', speed: { pan: 63 } }));
  await page.evaluate(() => { window.pad.axes = [0, 0]; });
  await line.expect(STOP);
  line.clear();
  await page.evaluate(() => { window.pad.buttons[5].pressed = true; });
  const zoom = await page.$eval('[data-hold="zoom-in"]', (b) => b.title.split(': ')[1]);
  await line.expect(frame('PELCO-D', zoom));
  await page.evaluate(() => { window.pad.buttons[5].pressed = false; });
  await line.expect(frame('PELCO-D', zoom.replace('Start', 'Stop')));
  await page.close();
});

test('two pages see one log: what one sends and what the line says', async () => {
  const a = await openPage();
  const b = await openPage();
  line.clear();
  const down = await start(a, 'tilt-down');
  await a.keyboard.down('ArrowDown');
  await line.expect(down);
  await a.keyboard.up('ArrowDown');
  await b.waitForFunction((hex) => [...document.querySelectorAll('#log .sent .bytes')]
    .some((e) => e.textContent === hex), down);
  // Another keyboard on the bus: heard and decoded on both pages.
  const heard = frame('PELCO-D', 'YT_StartTurnLeft', '--address', '5');
  line.say(heard);
  for (const page of [a, b]) {
    await page.waitForFunction((hex) => [...document.querySelectorAll('#log .heard')]
      .some((e) => e.querySelector('.bytes').textContent === hex &&
                   e.querySelector('.what').textContent.includes('address 5')), heard);
  }
  await a.close();
  await b.close();
});

test('the page with a token: opened once by its URL, then by its cookie', async () => {
  const tokenLine = await Line.open();
  const guarded = await Server.start(tokenLine, '--token', 'kestrel-9f2');
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    const refused = await page.goto(guarded.url);
    assert.equal(refused.status(), 401);
    await page.goto(`${guarded.url}?token=kestrel-9f2`);
    assert.equal(new URL(page.url()).search, '', 'the token leaves the address bar');
    await page.waitForSelector('#status.up');
    await page.keyboard.down('ArrowLeft');
    await tokenLine.expect(await start(page, 'pan-left'));
    await page.keyboard.up('ArrowLeft');
    await tokenLine.expect(STOP);
    assert.ok(!guarded.output.join('\n').includes('kestrel-9f2'), 'the token is never logged');
    await context.close();
  } finally {
    guarded.stop();
    tokenLine.close();
  }
});

test('a screenshot of the page for the README', async () => {
  const page = await openPage();
  await page.keyboard.down('ArrowLeft');
  await line.expect(await start(page, 'pan-left'));
  await sleep(150);
  await page.keyboard.up('ArrowLeft');
  line.say(frame('PELCO-D', 'YT_StartTurnUp', '--address', '2'));
  await page.waitForSelector('#log .heard');
  const out = process.env.KAVREL_SCREENSHOT_DIR || '.';
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: path.join(out, 'serve-panel.png') });
  await page.close();
});
