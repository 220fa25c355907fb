// Publish a camera by WHIP or watch a room by WHEP. Non-trickle: the offer is sent once ICE
// gathering is complete, since the service takes no candidates after the POST.
'use strict';

const params = new URLSearchParams(location.search);
const room = params.get('room') || '';
const publishToken = params.get('publish') || '';
const playToken = params.get('play') || '';
const mode = params.get('mode') || '';

const $ = (id) => document.getElementById(id);
let pc = null;
let localStream = null;
let statsTimer = null;

function setStatus(text) { $('status').textContent = text; }
function showError(text) {
  $('error').textContent = text;
  $('error').hidden = !text;
}

function waitForGathering(conn) {
  if (conn.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (conn.iceGatheringState === 'complete') {
        conn.removeEventListener('icegatheringstatechange', check);
        resolve();
      }
    };
    conn.addEventListener('icegatheringstatechange', check);
  });
}

async function exchange(conn, path, token) {
  const offer = await conn.createOffer();
  await conn.setLocalDescription(offer);
  await waitForGathering(conn);
  setStatus('Sending offer to ' + path);
  const res = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/sdp', 'Authorization': 'Bearer ' + token },
    body: conn.localDescription.sdp,
  });
  const body = await res.text();
  if (res.status !== 201) throw new Error(path + ' answered ' + res.status + ' ' + res.statusText + ': ' + body.trim());
  await conn.setRemoteDescription({ type: 'answer', sdp: body });
}

function watchState(conn, label) {
  const show = async () => {
    let line = label + ': ' + conn.connectionState;
    if (label === 'watching') {
      const stats = await conn.getStats();
      stats.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === 'video') line += ', frames decoded ' + (s.framesDecoded || 0);
      });
    }
    setStatus(line);
  };
  conn.addEventListener('connectionstatechange', show);
  statsTimer = setInterval(show, 1000);
}

function stop() {
  clearInterval(statsTimer);
  if (pc) pc.close();
  if (localStream) localStream.getTracks().forEach((t) => t.stop());
  pc = null;
  localStream = null;
  $('stop').disabled = true;
  setStatus('Stopped');
}

async function run(start) {
  showError('');
  if (!room) return showError('No room in the address: open the link printed by scripts/run.');
  $('stop').disabled = false;
  try {
    await start();
  } catch (err) {
    showError(String(err && err.message ? err.message : err));
    stop();
  }
}

async function publish() {
  if (!publishToken) throw new Error('No publish token in the address (&publish=...).');
  setStatus('Asking for camera and microphone');
  localStream = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
  $('video').srcObject = localStream;
  pc = new RTCPeerConnection();
  for (const track of localStream.getTracks()) pc.addTransceiver(track, { direction: 'sendonly', streams: [localStream] });
  watchState(pc, 'publishing');
  await exchange(pc, '/whip/' + encodeURIComponent(room), publishToken);
}

async function watch() {
  if (!playToken) throw new Error('No playback token in the address (&play=...).');
  pc = new RTCPeerConnection();
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const stream = new MediaStream();
  pc.addEventListener('track', (ev) => {
    stream.addTrack(ev.track);
    $('video').srcObject = stream;
  });
  watchState(pc, 'watching');
  await exchange(pc, '/whep/' + encodeURIComponent(room), playToken);
}

$('room-id').textContent = room || '(none)';
$('publish').disabled = !publishToken;
$('watch').disabled = !playToken;
$('publish').addEventListener('click', () => run(publish));
$('watch').addEventListener('click', () => run(watch));
$('stop').addEventListener('click', stop);
// Watching starts by itself; publishing waits for a click since it asks for the camera.
if (mode === 'watch') run(watch);
