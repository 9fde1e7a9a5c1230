// Runs ONVIF client steps against a kavrel onvif service and prints one JSON
// line per step: node client.js PORT USER PASSWORD STEP...
// A step is a name and its arguments joined by ':' (continuous:0.5:0:0:1000).
'use strict';
const { Cam } = require('onvif');

const [port, username, password, ...steps] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const call = (cam, fn, ...args) =>
  new Promise((resolve, reject) =>
    cam[fn](...args, (err, result) => (err ? reject(err) : resolve(result))));

const watchdog = setTimeout(() => { out({ step: 'watchdog', error: 'timed out' }); process.exit(3); }, 20000);

const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, timeout: 5000,
                      autoconnect: false });
(async () => {
  try {
    await new Promise((resolve, reject) => cam.connect((err) => (err ? reject(err) : resolve())));
    out({ step: 'connect', ok: true, profiles: cam.profiles.length,
          profile: cam.activeSource && cam.activeSource.profileToken });
  } catch (err) {
    out({ step: 'connect', ok: false, error: String(err.message || err) });
    out({ step: 'done' });
    clearTimeout(watchdog);
    return;
  }
  for (const step of steps) {
    const [name, ...a] = step.split(':');
    const n = a.map(Number);
    try {
      let result = null;
      switch (name) {
        case 'continuous':
          await call(cam, 'continuousMove', { x: n[0], y: n[1], zoom: n[2], timeout: a[3] ? n[3] : undefined });
          break;
        case 'stop':
          await call(cam, 'stop', { panTilt: a[0] !== 'zoom', zoom: a[0] !== 'pantilt' });
          break;
        case 'relative':
          await call(cam, 'relativeMove', { x: n[0], y: n[1], zoom: n[2] });
          break;
        case 'absolute':
          await call(cam, 'absoluteMove', { x: n[0], y: n[1], zoom: n[2] });
          break;
        case 'status':
          result = await call(cam, 'getStatus', {});
          break;
        case 'setpreset':
          result = await call(cam, 'setPreset', { presetName: a[0] || 'p' });
          break;
        case 'gotopreset':
          await call(cam, 'gotoPreset', { preset: a[0] });
          break;
        case 'presets':
          result = await call(cam, 'getPresets', {});
          break;
        case 'home':
          await call(cam, 'gotoHomePosition', {});
          break;
        case 'streamuri':
          result = await call(cam, 'getStreamUri', { protocol: 'RTSP' });
          break;
        case 'nodes':
          result = await call(cam, 'getNodes');
          break;
        case 'sleep':
          await sleep(n[0]);
          break;
        default:
          throw new Error('unknown step ' + name);
      }
      out({ step: name, ok: true, result });
    } catch (err) {
      out({ step: name, ok: false, error: String(err.message || err) });
    }
  }
  out({ step: 'done' });
  clearTimeout(watchdog);
})();
