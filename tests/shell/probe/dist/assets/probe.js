// Runs every check inside the real web view and reports the outcomes; the desktop test reads
// the report and the fake browser's log.
const bridge = window.__TALLOWFEN_BRIDGE__;
const results = {};

const settle = async (promise) => {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
};
const call = (name, args, options) => settle(bridge.invoke(name, args, options));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A frame of the shell's own origin reports what it can reach; a frame of another origin must not
// load at all (its document would try the channel and report to its own server).
const probeFrames = async (elsewhere) => {
  const ownReport = new Promise((resolve) => {
    window.addEventListener('message', (event) => {
      if (event.data?.probeFrame) resolve(event.data.probeFrame);
    });
    setTimeout(() => resolve('no report'), 5000);
  });
  const own = document.createElement('iframe');
  own.src = '/frame.html';
  const other = document.createElement('iframe');
  other.src = `${elsewhere}/frame.html`;
  document.body.append(own, other);
  const ownFrame = await ownReport;
  await sleep(1000); // time enough for the other frame to load, were it let
  let otherLocation;
  try {
    otherLocation = other.contentWindow.location.href;
  } catch {
    otherLocation = 'another origin';
  }
  return { own: ownFrame, otherLocation };
};

// The window does not leave its origin: a script's navigation is refused, clicked links to the
// web and to mail go to the opener, other links are refused; the page goes on working.
const probeNavigation = async (elsewhere) => {
  const before = window.location.href;
  window.location.assign(`${elsewhere}/elsewhere.html`);
  await sleep(1500);
  for (const id of ['plainLink', 'mailLink', 'ftpLink']) document.getElementById(id).click();
  await sleep(500);
  return {
    stayed: window.location.href === before,
    echo: await call('probe_echo', { still: 'here' }),
  };
};

const run = async () => {
  results.globals = {
    bridge: typeof bridge,
    invoke: typeof bridge?.invoke,
    flag: window.isTallowfenShell,
    globalApi: typeof window.__TALLOWFEN__,
    ownNames: Object.getOwnPropertyNames(window).filter((n) => /tallowfen/i.test(n)).sort(),
    bridgeKeys: Object.keys(bridge),
    channel: typeof window.webkit?.messageHandlers?.tallowfen,
  };
  // Module code is strict: writing the read-only flag throws and changes nothing.
  try {
    window.isTallowfenShell = false;
    results.globals.writeThrew = false;
  } catch {
    results.globals.writeThrew = true;
  }
  results.globals.flagAfterWrite = window.isTallowfenShell;
  results.globals.flagWritable = Object.getOwnPropertyDescriptor(window, 'isTallowfenShell').writable;

  results.echo = await call('probe_echo', { a: 1, nested: { s: 'x' }, list: [true, null] });
  results.echoDefault = await call('probe_echo');
  results.arg = await call('probe_arg', { value: 'text' });
  results.argNumber = await call('probe_arg', { value: 5 });
  results.argMissing = await call('probe_arg', {});
  results.argBytes = await call('probe_arg', new Uint8Array([1, 2, 3]));
  results.fail = await call('probe_fail');
  results.notFound = await call('probe_nope');
  results.spaced = await call(' probe_echo');
  results.cased = await call('Probe_echo');
  results.dropped = await call('probe_drop');
  results.async = await Promise.all([
    call('probe_async', { value: 'one' }),
    call('probe_async', { value: 'two' }),
  ]);

  results.version = await call('plugin:app|version');
  results.title = await call('plugin:window|title');
  results.innerSize = await call('plugin:window|inner_size');
  results.setTitle = await call('plugin:window|set_title', { title: 'changed' });
  results.unknownPlugin = await call('plugin:fs|read_file', { path: '/etc/passwd' });
  results.openFile = await call('plugin:opener|open_url', { url: 'file:///etc/hostname' });
  results.openHttps = await call('plugin:opener|open_url', { url: 'https://example.test/invoked' });

  // Link clicks: target _blank and Ctrl go to the opener; a prevented click and a file: link
  // do not.
  document.getElementById('prevented').addEventListener('click', (e) => e.preventDefault());
  document.getElementById('blank').click();
  document.getElementById('prevented').click();
  document.getElementById('plain').dispatchEvent(
    new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));
  const file = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
  document.getElementById('file').dispatchEvent(file);
  results.fileClickPrevented = file.defaultPrevented;

  const { elsewhere } = (await call('probe_config')).value;
  results.frames = await probeFrames(elsewhere);
  results.navigation = await probeNavigation(elsewhere);

  const fetched = async (path) => {
    const response = await fetch(path);
    return { status: response.status, type: response.headers.get('content-type'),
             text: (await response.text()).slice(0, 40) };
  };
  results.assets = {
    root: await fetched('/'),
    unknown: await fetched('/some/route'),
    script: await fetched('/assets/lazy.js'),
    lazy: (await import('/assets/lazy.js')).loaded,
  };
  results.location = window.location.href;
  results.viewport = [window.innerWidth, window.innerHeight];
  document.getElementById('status').textContent = 'probe done';
  await bridge.invoke('probe_report', results);
};

run().catch((error) => bridge.invoke('probe_report', { crashed: String(error) }));
