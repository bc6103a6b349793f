// A frame of the shell's own origin inside the probe page: it reports to the top frame what a
// frame's scripts can reach of the bridge, and tries the raw channel when it can see one.
const channel = window.webkit?.messageHandlers?.tallowfen;
const seen = {
  bridge: typeof window.__TALLOWFEN_BRIDGE__,
  flag: typeof window.isTallowfenShell,
  channel: typeof channel,
};
const report = (reply) => parent.postMessage({ probeFrame: { ...seen, reply } }, '*');
if (channel === undefined) {
  report(null);
} else {
  channel.postMessage(JSON.stringify({ cmd: 'probe_secret', json: {} })).then(report, (e) => report(String(e)));
}
