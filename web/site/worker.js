// The page's worker: every restore and every make runs here, so that a large input never stops the
// page. The page makes the worker from the text of this function and of the engine's script (a
// page opened from a file may not load a worker's script by its address). Each reading of inputs
// and each make gets an engine of its own.
//
// The engine's files are kept here as Blobs, by number: the inputs it was given, and each file it
// makes (a volume, the packed bytes, a restored file), which it hands over in pieces and closes
// when complete. It reads them back in pieces as it needs them.
'use strict';

function quilWorker(scope, createEngine) {
  const kPiece = 1 << 20;
  const reader = new FileReaderSync();
  let session = null;  // the engine that read the inputs, its files and the runs it found
  let shown = 0;

  function progress(label, done, total) {
    const now = Date.now();
    if (now - shown < 40 && done < total) return;
    shown = now;
    scope.postMessage({type: 'progress', label, done, total});
  }

  // Bytes of `blob` from `offset` into the engine's memory at `at`: the count, 0 at the end.
  function readInto(engine, blob, offset, at, size) {
    const end = Math.min(blob.size, offset + size);
    if (offset >= end) return 0;
    const bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, end)));
    engine.HEAPU8.set(bytes, at);
    return bytes.length;
  }

  // The engine's files; `onRead(file, end)` hears of every read, with the offset it reached.
  function attachFiles(engine, onRead) {
    const files = [];
    engine.pageFileRead = (file, offset, at, size) => {
      try {
        const count = readInto(engine, files[file].blob, offset, at, size);
        onRead(file, offset + count);
        return count;
      } catch (error) {
        return -1;
      }
    };
    engine.pageFileCreate = (name) => files.push({name, parts: [], blob: null}) - 1;
    engine.pageFileAppend = (file, at, size) => {
      try {
        files[file].parts.push(engine.HEAPU8.slice(at, at + size));
        return 1;
      } catch (error) {
        return 0;
      }
    };
    engine.pageFileClose = (file) => {
      files[file].blob = new Blob(files[file].parts, {type: 'application/octet-stream'});
      files[file].parts = null;
    };
    engine.pageFileDrop = (file) => {
      files[file] = null;
    };
    return files;
  }

  function textAt(engine, at) {
    const heap = engine.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return new TextDecoder().decode(heap.subarray(at, end));
  }

  // Calls `use` with a NUL-terminated UTF-8 copy of each of `values` in the engine's memory, which
  // are wiped and freed afterwards (they may be passwords).
  function withTexts(engine, values, use) {
    const places = values.map((value) => {
      const bytes = new TextEncoder().encode(value);
      const at = engine._malloc(bytes.length + 1);
      engine.HEAPU8.set(bytes, at);
      engine.HEAPU8[at + bytes.length] = 0;
      bytes.fill(0);
      return {at, size: bytes.length + 1};
    });
    try {
      return use(...places.map((place) => place.at));
    } finally {
      for (const {at, size} of places) {
        engine.HEAPU8.fill(0, at, at + size);
        engine._free(at);
      }
    }
  }

  async function sha256(blob) {
    if (!scope.crypto || !scope.crypto.subtle) return null;
    const digest = await scope.crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }

  // ---- restore ----------------------------------------------------------------------------------

  async function readInputs(inputs, settings) {
    const engine = await createEngine({});
    // What the engine reads again (the second pass) counts towards the task under way.
    let task = {label: '', done: 0, total: 1, reached: new Map()};
    const files = attachFiles(engine, (file, end) => {
      task.done += Math.max(0, end - (task.reached.get(file) || 0));
      task.reached.set(file, end);
      progress(task.label, Math.min(task.done, task.total), task.total);
    });
    const startTask = (label, total) => (task = {label, done: 0, total, reached: new Map()});
    session = {engine, files, inputs: [], runs: [], startTask};

    engine._restore_begin(settings.keep ? 1 : 0, settings.raw ? 1 : 0, settings.numbered ? 1 : 0,
                          settings.crypt ? 1 : 0, settings.pack ? 1 : 0);
    for (const input of inputs) {
      const file = files.push({name: input.name, blob: input.blob}) - 1;
      const index = withTexts(engine, [input.name], (name) => engine._restore_add_input(name, input.pasted ? 1 : 0, file));
      session.inputs[index] = {file, size: input.blob.size};
    }
    const total = inputs.reduce((sum, input) => sum + input.blob.size, 0);
    let done = 0;
    progress('Reading', 0, total);
    for (let index = 0; index < inputs.length; ++index) {
      const input = inputs[index];
      if (engine._restore_wants_bytes(index)) {
        for (let offset = 0; offset < input.blob.size; offset += kPiece) {
          const at = engine._page_buffer(kPiece);
          const count = readInto(engine, input.blob, offset, at, kPiece);
          engine._restore_feed(index, count);
          done += count;
          progress('Reading ' + input.name, done, total);
        }
      }
      engine._restore_finish(index);
    }
    startTask('Checking', total);
    const found = JSON.parse(textAt(engine, engine._restore_runs()));
    session.runs = found.runs;
    scope.postMessage({type: 'runs', runs: found.runs, stray: found.stray});
    // A run that needs nothing more from the user is restored at once (with salvage, a damaged
    // one too).
    for (let k = 0; k < found.runs.length; ++k) {
      const run = found.runs[k];
      if (run.writes && !run.needsPassword && run.target !== null) await restoreRun(k, '', '');
    }
    scope.postMessage({type: 'idle'});
  }

  async function restoreRun(k, name, password) {
    const {engine, files, runs} = session;
    const inputs = runs[k].inputs.map((index) => session.inputs[index]);
    session.startTask('Restoring ' + (name || runs[k].target || runs[k].name),
                      inputs.reduce((sum, input) => sum + input.size, 0));
    const result = JSON.parse(withTexts(engine, [name, password], (nameAt, passwordAt) =>
        textAt(engine, engine._restore_run(k, nameAt, passwordAt))));
    let blob = null;
    let digest = null;
    // Written whole (0), or kept with its damage (5) and its map beside it.
    if (result.file !== undefined) {
      blob = files[result.file].blob;
      digest = await sha256(blob);
    }
    const damage = result.damageFile !== undefined ? files[result.damageFile].blob : null;
    scope.postMessage({type: 'restored', run: k, result, blob, sha256: digest, damage});
  }

  // ---- make -------------------------------------------------------------------------------------

  async function make(file, switches, passwords) {
    const engine = await createEngine({});
    const files = attachFiles(engine, (index, end) => {
      const label = index === 0 ? 'Reading ' + file.name : 'Encoding the packed bytes';
      progress(label, end, files[index].blob.size);
    });
    files.push({name: file.name, blob: file});
    const result = JSON.parse(withTexts(engine, [switches.join('\n'), file.name, passwords[0], passwords[1]],
        (switchesAt, nameAt, firstAt, secondAt) =>
            textAt(engine, engine._make_run(switchesAt, nameAt, 0, file.size, firstAt, secondAt))));
    const volumes = result.volumes.map((v) => ({name: v.name, blob: files[v.file].blob}));
    scope.postMessage({type: 'made', status: result.status, console: result.console, files: volumes});
    scope.postMessage({type: 'idle'});
  }

  scope.onmessage = (event) => {
    const message = event.data;
    let job;
    if (message.type === 'read') {
      job = readInputs(message.inputs, message.settings);
    } else if (message.type === 'restore') {
      job = restoreRun(message.run, message.name, message.password).then(() => scope.postMessage({type: 'idle'}));
    } else if (message.type === 'make') {
      job = make(message.file, message.switches, message.passwords);
    }
    job.catch((error) => scope.postMessage({type: 'error', message: String((error && error.message) || error)}));
  };
}
