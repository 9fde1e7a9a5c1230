// Listens on the WS-Discovery group for MS milliseconds and prints the
// action of each announcement heard (Hello, Bye) as a line.
'use strict';
const dgram = require('dgram');

const ms = Number(process.argv[2] || 3000);
const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
socket.on('message', (msg) => {
  const m = /discovery\/(Hello|Bye|Probe)</.exec(msg.toString());
  if (m) process.stdout.write(m[1] + '\n');
});
socket.bind(3702, () => {
  socket.addMembership('239.255.255.250');
  process.stdout.write('listening\n');
});
setTimeout(() => { socket.close(); }, ms);
