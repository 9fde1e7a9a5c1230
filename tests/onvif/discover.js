// Probes for ONVIF devices with the npm onvif client's WS-Discovery and
// prints each device found as a JSON line, then {"done": N}.
'use strict';
const { Discovery } = require('onvif');

const timeout = Number(process.argv[2] || 2000);
Discovery.on('error', () => {});
Discovery.probe({ timeout, resolve: false }, (err, devices) => {
  if (err) {
    process.stdout.write(JSON.stringify({ error: String(err.message || err) }) + '\n');
    process.exit(1);
  }
  for (const d of devices || []) {
    const m = d.probeMatches.probeMatch;
    process.stdout.write(JSON.stringify({ address: m.endpointReference.address, xaddrs: m.XAddrs,
                                          types: m.types }) + '\n');
  }
  process.stdout.write(JSON.stringify({ done: (devices || []).length }) + '\n');
});
