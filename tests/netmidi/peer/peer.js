'use strict';
// An independent RTP-MIDI participant for Vantlow's tests: the npm package `rtpmidi` (pinned
// in package-lock.json), driven over JSON lines. Commands come on standard input, one JSON
// object a line; events go to standard output, one JSON object a line, and nothing else does
// (the library's own log and anything else written through process.stdout goes to standard
// error). Commands run one at a time, in order. A bad command answers with an error event and
// the peer reads on; the process ends on {"cmd":"quit"}, a bare `quit` line, or the end of its
// input, after sending BY to every connected peer.
//
// Commands:
//   {"cmd":"session","id":"a","name":"Pro Tools 1","port":5104}
//       A session listening on all addresses on control port 5104 and data port 5105; port 0
//       (or none) picks a free even pair. Answers {"event":"ready","id":"a","port":5104}.
//       `name` is what the session calls itself in IN and OK (default: the id).
//   {"cmd":"invite","id":"a","host":"127.0.0.1","port":5004}
//       Session a invites the session at that control port (the library repeats IN every
//       1.5 s, at most 40 times, and never re-invites a peer that went away).
//   {"cmd":"send","id":"a","bytes":"b0 0f 02 b0 2f 40"}
//       Splits the bytes into whole MIDI messages (running status allowed; F0 … F7 is one) and
//       passes each to its own sendMessage call, in order, to every connected peer. One send
//       leaves as one RTP packet where it fits in about 1 KB. Answers {"event":"sent","id":"a",
//       "messages":2,"peers":1,"unsynced":0}: `unsynced` counts connected peers the library
//       does not send to yet because no clock sync has finished with them.
//   {"cmd":"end","id":"a"}   BY to the session's peers, then closes it; answers
//       {"event":"ended","id":"a"}.
//   {"cmd":"sync","n":3}     answers {"event":"sync","n":3}: every earlier command has run.
//   {"cmd":"quit"}           BY to all, then exit.
//
// Events besides the answers above (`peer` is the name the remote session gave, without the
// trailing NUL the library keeps):
//   {"event":"connected","id":"a","peer":"Vantlow 1","address":"127.0.0.1","port":5004}
//       both channels are up (for an invitation we sent: OK came on both ports).
//   {"event":"disconnected","id":"a","peer":"Vantlow 1","cause":"remote"|"local"|"replaced"}
//       remote: BY came; local: an end or quit; replaced: a new connection to the same
//       address and control port took its place (the library never drops a peer by itself).
//   {"event":"rejected","id":"a","address":"127.0.0.1","port":5004}   NO to our invitation
//   {"event":"midi","id":"a","peer":"Vantlow 1","bytes":"b0 0f 02"}     one per MIDI message
//   {"event":"ck","id":"a","peer":"Vantlow 1","ssrc":123,"count":0,"channel":"data"}
//       every CK that reaches the session, and the port it came to ("control" or "data").
//   {"event":"latency","id":"a","peer":"Vantlow 1","ms":0.4}
//       a clock sync this session started has finished: the round trip it measured.
//   {"event":"error","cmd":"send","id":"a","text":"..."}   a bad command, or a library fault
//
// The library itself (rtpmidi 1.0.0): IN every 1.5 s, 40 times at most, and never again once a
// peer is gone; CK from the initiator 1.5 s after the connection, then every 10 s, with 32-bit
// timestamps; after each CK exchange the other side completes (count 2 received) it starts
// one of its own, so two of it keep exchanging CK without pause; it sends MIDI to a peer only
// once one of its own exchanges with that peer has finished; it never times a peer out.
// Library log level: RTP_MIDI_PEER_LOG (winston levels; default warn).

const dgram = require('dgram');
const crypto = require('crypto');
const readline = require('readline');

// Standard output carries our events only: keep its writer for us and send every other write
// (the library logs through winston's console transport, which writes to process.stdout) to
// standard error. This has to happen before the library loads: it logs while loading.
const writeEvent = process.stdout.write.bind(process.stdout);
process.stdout.write = (chunk, encoding, callback) => process.stderr.write(chunk, encoding, callback);

// The library's logger is its own module: quieten it before the rest loads.
const logger = require('rtpmidi/src/logger');

logger.level = process.env.RTP_MIDI_PEER_LOG || 'warn';
// While loading it says that it has no mDNS or Avahi module: this peer publishes nothing.
logger.silent = !process.env.RTP_MIDI_PEER_LOG;
const rtpmidi = require('rtpmidi');

logger.silent = false;

// Session.removeStream in the library splices from the stream's index to the end of the list,
// so one peer's BY would drop every later peer of the session as well (and an unknown stream
// drops the last one). Remove just the stream.
rtpmidi.Session.prototype.removeStream = function removeStream(stream) {
  stream.removeListener('connected', this.streamConnected);
  stream.removeListener('disconnected', this.streamDisconnected);
  stream.removeListener('message', this.deliverMessage);
  const index = this.streams.indexOf(stream);
  if (index >= 0) this.streams.splice(index, 1);
};

let readerGone = false;
function emit(event) {
  if (!readerGone) writeEvent(`${JSON.stringify(event)}\n`);
}

function fail(cmd, id, text) {
  const event = { event: 'error' };
  if (cmd) event.cmd = cmd;
  if (id !== undefined) event.id = id;
  event.text = text;
  emit(event);
}

const hex = bytes => Array.from(bytes, b => b.toString(16).padStart(2, '0')).join(' ');
const peerName = name => String(name || '').split('\0')[0];
const nextTick = () => new Promise(resolve => setImmediate(resolve));

// Data bytes after each status byte; sysex (F0) runs to F7.
function dataLength(status) {
  if (status < 0xc0 || (status >= 0xe0 && status < 0xf0)) return 2;
  if (status < 0xe0) return 1;
  return { 0xf1: 1, 0xf2: 2, 0xf3: 1 }[status] || 0;
}

function parseBytes(bytes) {
  if (Array.isArray(bytes)) {
    if (!bytes.every(b => Number.isInteger(b) && b >= 0 && b <= 255)) {
      throw new Error('bytes: an array must hold integers 0 to 255');
    }
    return bytes;
  }
  if (typeof bytes !== 'string') throw new Error('bytes: expected a hex string or an array');
  const words = bytes.trim().split(/\s+/).filter(w => w.length);
  return words.map((w) => {
    if (!/^[0-9a-fA-F]{2}$/.test(w)) throw new Error(`bytes: "${w}" is not one hex byte`);
    return parseInt(w, 16);
  });
}

// Whole MIDI messages, each with its status byte; running status is expanded.
function splitMessages(bytes) {
  const messages = [];
  let running = null;
  let i = 0;
  const at = k => `byte ${k} (${bytes[k].toString(16).padStart(2, '0')})`;
  while (i < bytes.length) {
    let status = bytes[i];
    if (status === 0xf0) {
      let end = i + 1;
      while (end < bytes.length && bytes[end] < 0x80) end += 1;
      if (end >= bytes.length || bytes[end] !== 0xf7) {
        throw new Error(`sysex at byte ${i} does not end with F7`);
      }
      messages.push(bytes.slice(i, end + 1));
      running = null;
      i = end + 1;
      continue;
    }
    if (status === 0xf7) throw new Error(`${at(i)}: F7 without F0`);
    if (status >= 0x80) {
      i += 1;
      // System common messages cancel running status; real-time ones leave it alone.
      if (status < 0xf0) running = status;
      else if (status < 0xf8) running = null;
    } else {
      if (running === null) throw new Error(`${at(i)}: a data byte with no status before it`);
      status = running;
    }
    const length = dataLength(status);
    const data = bytes.slice(i, i + length);
    if (data.length < length) throw new Error(`message at the end is cut short: ${hex([status, ...data])}`);
    const bad = data.findIndex(b => b >= 0x80);
    if (bad >= 0) throw new Error(`${at(i + bad)}: expected a data byte`);
    messages.push([status, ...data]);
    i += length;
  }
  return messages;
}

// Where the library's packet writer goes wrong: it applies running status to any repeated
// status byte, so a second F0 or F8 in a row would leave without its status; and its length
// field has 12 bits. Such messages start a new packet.
function packets(messages) {
  const out = [];
  let current = [];
  let size = 0;
  messages.forEach((m) => {
    const last = current[current.length - 1];
    const repeatedSystem = last && m[0] >= 0xf0 && last[0] === m[0];
    if (current.length && (repeatedSystem || size + m.length + 1 > 1024)) {
      out.push(current);
      current = [];
      size = 0;
    }
    current.push(m);
    size += m.length + 1;
  });
  if (current.length) out.push(current);
  return out;
}

const sessions = new Map(); // id -> { session, id }

function checkId(cmd, mustExist) {
  if (typeof cmd.id !== 'string' || !cmd.id.length) throw new Error('id: expected a non-empty string');
  if (mustExist && !sessions.has(cmd.id)) throw new Error(`no session "${cmd.id}"`);
  if (!mustExist && sessions.has(cmd.id)) throw new Error(`session "${cmd.id}" exists already`);
  return cmd.id;
}

function checkPort(port, allowZero) {
  if (port === undefined && allowZero) return 0;
  if (!Number.isInteger(port) || port < (allowZero ? 0 : 1) || port > 65534) {
    throw new Error(`port: expected an integer ${allowZero ? 0 : 1} to 65534, got ${JSON.stringify(port)}`);
  }
  return port;
}

function watchStream(id, stream) {
  if (stream.vantlowWatched) return;
  // eslint-disable-next-line no-param-reassign
  stream.vantlowWatched = true;
  stream.on('message', (time, data) => {
    emit({ event: 'midi', id, peer: peerName(stream.name), bytes: hex(data) });
  });
  stream.once('disconnected', () => {
    emit({
      event: 'disconnected', id, peer: peerName(stream.name), cause: stream.vantlowEnding ? 'local' : 'remote',
    });
  });
}

// The library keeps a stream until BY comes, and never times one out: after a peer restarts
// and connects again (a new SSRC), the old stream would stay and everything sent would reach
// that address twice. A new connection to the same address and control port replaces it.
function dropStale(id, stream) {
  const { session } = stream;
  session.streams.filter(s => s !== stream && s.rinfo1
    && s.rinfo1.address === stream.rinfo1.address && s.rinfo1.port === stream.rinfo1.port)
    .forEach((stale) => {
      clearInterval(stale.syncInterval);
      clearInterval(stale.connectionInterval);
      clearTimeout(stale.receiverFeedbackTimeout);
      const wasConnected = stale.isConnected;
      // eslint-disable-next-line no-param-reassign
      stale.isConnected = false;
      session.removeStream(stale);
      stale.removeAllListeners('disconnected');
      if (wasConnected && stale.vantlowAnnounced) {
        emit({
          event: 'disconnected', id, peer: peerName(stale.name), cause: 'replaced',
        });
      }
    });
}

function announce(id, stream) {
  dropStale(id, stream);
  // eslint-disable-next-line no-param-reassign
  stream.vantlowAnnounced = true;
  emit({
    event: 'connected', id, peer: peerName(stream.name), address: stream.rinfo1.address, port: stream.rinfo1.port,
  });
}

// Reads every CK as it arrives, after the library has handled it (its listener came first).
function watchClock(id, session, socket, channel) {
  socket.on('message', (message) => {
    if (message.length < 36 || message.readUInt16BE(0) !== 0xffff || message.toString('latin1', 2, 4) !== 'CK') return;
    const ssrc = message.readUInt32BE(4);
    const count = message.readUInt8(8);
    // The library picks the last stream of an SSRC too.
    const stream = session.streams.filter(s => s.ssrc === ssrc).pop();
    const peer = stream ? peerName(stream.name) : null;
    emit({
      event: 'ck', id, peer, ssrc, count, channel,
    });
    if (count === 1 && stream && stream.latency !== null) {
      // The library counts in 100 µs.
      emit({
        event: 'latency', id, peer, ms: stream.latency / 10,
      });
    }
  });
}

function freeEvenPort() {
  return new Promise((resolve, reject) => {
    const probe = dgram.createSocket('udp4');
    probe.once('error', reject);
    probe.bind(0, () => {
      const { port } = probe.address();
      probe.close(() => resolve(port & ~1));
    });
  });
}

// Starts a library session; resolves when both ports are bound, rejects on a bind error.
function openSession(port, name) {
  const ssrc = crypto.randomInt(1, 0xffffffff);
  const session = new rtpmidi.Session(port, name, name, ssrc, false);
  return new Promise((resolve, reject) => {
    const onError = (error) => {
      session.removeListener('ready', onReady);
      [session.controlChannel, session.messageChannel].forEach((s) => {
        try { s.close(); } catch (e) { /* never bound */ }
      });
      reject(error);
    };
    const onReady = () => {
      session.removeListener('error', onError);
      resolve(session);
    };
    session.once('error', onError);
    session.once('ready', onReady);
    session.start();
  });
}

async function createSession(cmd) {
  const id = checkId(cmd, false);
  const name = cmd.name === undefined ? id : cmd.name;
  if (typeof name !== 'string' || !name.length) throw new Error('name: expected a non-empty string');
  const asked = checkPort(cmd.port, true);
  let session = null;
  for (let attempt = 0; !session; attempt += 1) {
    const port = asked || await freeEvenPort();
    try {
      session = await openSession(port, name);
    } catch (error) {
      if (asked || attempt >= 20) throw new Error(`cannot listen on ports ${port} and ${port + 1}: ${error.message}`);
    }
  }
  session.on('error', error => fail(null, id, `session socket: ${error.message}`));
  // Invitations we answer: the library makes the stream; it counts as connected once the
  // invitation on the data port came.
  session.on('streamAdded', ({ stream }) => {
    if (stream.isInitiator) return;
    watchStream(id, stream);
    announce(id, stream);
  });
  watchClock(id, session, session.controlChannel, 'control');
  watchClock(id, session, session.messageChannel, 'data');
  sessions.set(id, { id, session });
  emit({ event: 'ready', id, port: session.port });
}

function invite(cmd) {
  const id = checkId(cmd, true);
  if (typeof cmd.host !== 'string' || !cmd.host.length) throw new Error('host: expected an address');
  const port = checkPort(cmd.port, false);
  const { session } = sessions.get(id);
  // What Session.connect does, keeping hold of the stream to watch it.
  const stream = new rtpmidi.Stream(session);
  session.addStream(stream);
  watchStream(id, stream);
  stream.on('established', () => announce(id, stream));
  stream.on('control-message', (message) => {
    if (message.command === 'invitation_rejected') {
      emit({
        event: 'rejected', id, address: cmd.host, port,
      });
    }
  });
  stream.connect({ address: cmd.host, port });
}

async function send(cmd) {
  const id = checkId(cmd, true);
  const messages = splitMessages(parseBytes(cmd.bytes));
  const { session } = sessions.get(id);
  const connected = session.getStreams();
  const synced = connected.filter(s => s.latency !== null && s.timeDifference !== null).length;
  for (const packet of packets(messages)) {
    // One array per call: the library takes each call's array as one MIDI command.
    packet.forEach(m => session.sendMessage(session.startTime + session.now(), m));
    // The library flushes its queue on the next turn of the event loop, as one packet.
    await nextTick();
  }
  emit({
    event: 'sent', id, messages: messages.length, peers: synced, unsynced: connected.length - synced,
  });
}

async function endSession(id) {
  const { session } = sessions.get(id);
  sessions.delete(id);
  for (const stream of session.streams.slice()) {
    stream.vantlowEnding = true;
    clearTimeout(stream.receiverFeedbackTimeout);
    await new Promise(resolve => stream.end(resolve));
  }
  await new Promise(resolve => session.end(resolve));
  emit({ event: 'ended', id });
}

async function quit() {
  const ending = Promise.all([...sessions.keys()].map(endSession));
  // A BY that cannot leave must not keep the process alive.
  await Promise.race([ending, new Promise(resolve => setTimeout(resolve, 2000))]);
  process.exit(0);
}

async function run(line) {
  if (!line.trim()) return;
  // The C++ process wrapper says a bare "quit" when it goes away.
  if (line.trim() === 'quit') {
    await quit();
    return;
  }
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch (error) {
    fail(null, undefined, `not a JSON line: ${line}`);
    return;
  }
  if (cmd === null || typeof cmd !== 'object' || Array.isArray(cmd)) {
    fail(null, undefined, `not a command object: ${line}`);
    return;
  }
  try {
    switch (cmd.cmd) {
      case 'session': await createSession(cmd); break;
      case 'invite': invite(cmd); break;
      case 'send': await send(cmd); break;
      case 'end': await endSession(checkId(cmd, true)); break;
      case 'sync': emit({ event: 'sync', n: cmd.n }); break;
      case 'quit': await quit(); break;
      default: throw new Error(`unknown command ${JSON.stringify(cmd.cmd)}`);
    }
  } catch (error) {
    fail(cmd.cmd, cmd.id, error.message);
  }
}

// The library throws from its socket handlers on packets it cannot parse: report and read on.
process.on('uncaughtException', (error) => {
  fail(null, undefined, `rtpmidi threw: ${error.stack || error}`);
});

// The test that reads our events is gone (EPIPE): writing on would only raise the same error
// again and again. Say BY and go.
process.stdout.on('error', () => {
  if (readerGone) return;
  readerGone = true;
  quit();
});

let queue = Promise.resolve();
const input = readline.createInterface({ input: process.stdin, terminal: false });
input.on('line', (line) => {
  queue = queue.then(() => run(line));
});
input.on('close', () => {
  queue = queue.then(quit);
});
