// The page: hands the pasted text and the dropped files to the worker, shows the runs it finds and
// what became of each, and makes volumes from a chosen file. Passwords go to the worker for one
// call and are kept nowhere.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const kShownText = 2 << 20;  // volumes longer than this are offered as downloads only
  let dropped = [];
  let runSections = [];
  const links = [];

  // Made from the scripts' own texts, which works whether the page was opened from a file or from
  // a server.
  function startWorker() {
    const source = 'var _scriptDir;\nvar createQuilEngine = ' + createQuilEngine.toString() + ';\n(' +
                   quilWorker.toString() + ')(self, createQuilEngine);\n';
    return new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  }

  function element(tag, attributes, ...children) {
    const e = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key.startsWith('data-')) e.setAttribute(key, value);
      else e[key] = value;
    }
    for (const child of children) {
      if (child !== null && child !== undefined) e.append(child);
    }
    return e;
  }

  function download(blob, name, label, role = 'download') {
    const url = URL.createObjectURL(blob);
    links.push(url);
    return element('a', {href: url, download: name, 'data-role': role}, label);
  }

  function forgetDownloads() {
    while (links.length) URL.revokeObjectURL(links.pop());
  }

  function bytes(count) {
    return count.toLocaleString('en') + (count === 1 ? ' byte' : ' bytes');
  }

  const worker = startWorker();
  let job = null;  // 'restore' or 'make' while the worker works

  function setBusy(kind) {
    job = kind;
    for (const id of ['read', 'make']) $(id).disabled = kind !== null;
    for (const b of document.querySelectorAll('button[data-role="restore"]')) b.disabled = kind !== null;
    if (kind === null) $('progress-box').classList.add('hidden');
  }

  function showProgress(label, done, total) {
    $('progress-box').classList.remove('hidden');
    $('progress-label').textContent = label;
    $('progress').value = total > 0 ? done / total : 1;
  }

  // ---- restore --------------------------------------------------------------------------------

  function listDropped() {
    $('file-list').replaceChildren(...dropped.map((f) => element('li', {}, f.name + ' (' + bytes(f.size) + ')')));
  }

  function addFiles(files) {
    for (const f of files) dropped.push(f);
    listDropped();
  }

  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    addFiles(event.dataTransfer.files);
    findVolumes();
  });
  $('files').addEventListener('change', () => {
    addFiles($('files').files);
    $('files').value = '';
  });
  $('clear').addEventListener('click', () => {
    dropped = [];
    listDropped();
    $('paste').value = '';
    $('runs').replaceChildren();
    $('stray').classList.add('hidden');
    $('restore').dataset.state = 'idle';
    forgetDownloads();
  });
  $('read').addEventListener('click', findVolumes);
  // The switches quil was given matter only for raw volumes: other volumes' headers tell them.
  const rawSwitches = () => {
    for (const id of ['raw-l', 'raw-n', 'raw-p']) $(id).disabled = !$('raw').checked;
  };
  $('raw').addEventListener('change', rawSwitches);
  rawSwitches();

  function findVolumes() {
    if (job) return;
    const inputs = [];
    if ($('paste').value.trim() !== '') inputs.push({name: 'pasted text', pasted: true, blob: new Blob([$('paste').value])});
    for (const f of dropped) inputs.push({name: f.name, pasted: false, blob: f});
    $('runs').replaceChildren();
    $('stray').classList.add('hidden');
    runSections = [];
    if (inputs.length === 0) {
      $('stray').textContent = 'Paste volumes or drop their files first.';
      $('stray').classList.remove('hidden');
      return;
    }
    $('restore').dataset.state = 'busy';
    setBusy('restore');
    // unquil's switches: salvage (/K), and for raw volumes what quil was given besides /R.
    const raw = $('raw').checked;
    const settings = {keep: $('keep').checked, raw, numbered: raw && $('raw-n').checked,
                      crypt: raw && $('raw-p').checked, pack: raw && $('raw-l').checked};
    worker.postMessage({type: 'read', inputs, settings});
  }

  const kFlags = {S: 'split into several volumes', P: 'enciphered with a password', L: 'packed',
                  N: 'numbered lines'};

  function showRuns(runs, stray) {
    if (stray !== '') {
      $('stray').textContent = stray.replace(/^\n+|\n+$/g, '');
      $('stray').classList.remove('hidden');
    }
    runSections = runs.map((run, k) => {
      const flags = element('div', {className: 'flags'},
                            ...Array.from(run.flags, (letter) => element('span', {title: kFlags[letter]}, letter)),
                            run.label !== '' ? element('code', {title: 'the header without its volume number'}, run.label) : null);
      const section = element('section', {className: 'run', 'data-run': k, 'data-state': 'found'},
                              element('h3', {}, run.name !== '' ? run.name : 'Raw volumes'),
                              flags,
                              element('div', {}, (run.volumes.length === 1 ? 'Volume ' : 'Volumes ') + run.volumes.join(', ') +
                                      (run.numbered ? ' · ' + bytes(run.size) + ' in the lines' : '')));
      section.append(element('details', {}, element('summary', {}, 'Where each volume was found'),
                             element('pre', {'data-role': 'listing'}, run.listing.join('\n'))));
      if (run.note !== '') section.append(element('p', {'data-role': 'note'}, run.note.trim()));
      if (!run.writes) {
        section.dataset.state = 'damaged';
        section.dataset.status = run.status;
        section.append(element('pre', {className: 'problems', 'data-role': 'problems'}, run.closing.trim()));
        return section;
      }
      const name = element('input', {type: 'text', value: run.target || '', size: 24, 'data-role': 'name'});
      const row = element('div', {className: 'row'}, element('label', {}, 'Save as: ', name));
      let password = null;
      if (run.needsPassword) {
        password = element('input', {type: 'password', autocomplete: 'off', 'data-role': 'password'});
        row.append(element('label', {}, 'Password: ', password));
        password.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') restore.click();
        });
      }
      const restore = element('button', {'data-role': 'restore'}, 'Restore');
      restore.disabled = job !== null;
      restore.addEventListener('click', () => {
        if (job) return;
        section.dataset.state = 'restoring';
        setBusy('restore');
        $('restore').dataset.state = 'busy';
        worker.postMessage({type: 'restore', run: k, name: name.value.trim(), password: password ? password.value : ''});
      });
      row.append(restore);
      const result = element('div', {className: 'result', 'data-role': 'result'});
      if (run.nameText !== '') result.append(element('p', {'data-role': 'name-text'}, run.nameText.trim()));
      section.append(row, result);
      return section;
    });
    $('runs').replaceChildren(...runSections);
  }

  function showRestored(message) {
    const section = runSections[message.run];
    const result = section.querySelector('[data-role="result"]');
    const {status, closing} = message.result;
    section.dataset.status = status;
    const password = section.querySelector('[data-role="password"]');
    if (password) password.value = '';
    if (status === 0 || status === 5) {
      const target = message.result.target;
      const link = download(message.blob, target, 'Download ' + target);
      if (message.sha256) link.dataset.sha256 = message.sha256;
      const file = element('div', {}, link, ' ' + bytes(message.result.size),
                           message.sha256 ? element('small', {}, ' · SHA-256 ' + message.sha256) : null);
      if (status === 0) {
        section.dataset.state = 'restored';
        result.replaceChildren(file);
      } else {
        // Kept with its damage: the problems and the map as unquil prints them, the file with
        // the map beside it.
        section.dataset.state = 'kept';
        const name = message.result.damageName;
        const map = element('div', {}, download(message.damage, name, 'Download ' + name, 'damage-download'),
                            ' ' + bytes(message.damage.size), element('small', {}, ' · the damage map, one range a line'));
        result.replaceChildren(element('pre', {className: 'problems', 'data-role': 'problems'}, closing.trim()), file, map);
      }
    } else {
      // Damage that only decoding shows (a wrong password among its causes) and a refusal leave
      // the run to be tried again.
      section.dataset.state = status === 4 ? 'damaged' : 'refused';
      result.replaceChildren(element('pre', {className: 'problems', 'data-role': 'problems'}, closing.trim()));
    }
  }

  // ---- make -----------------------------------------------------------------------------------

  $('sw-p').addEventListener('change', () => $('make-password-box').classList.toggle('hidden', !$('sw-p').checked));
  $('make').addEventListener('click', () => {
    if (job) return;
    const file = $('source').files[0];
    if (!file) {
      showMadeText('Choose a file first.');
      return;
    }
    const switches = [];
    for (const [id, letter] of [['sw-l', '/L'], ['sw-n', '/N'], ['sw-p', '/P'], ['sw-r', '/R']]) {
      if ($(id).checked) switches.push(letter);
    }
    if ($('sw-s').checked) switches.push('/S' + $('split-count').value.trim() + $('split-unit').value);
    // The two entries of quil's password dialogue.
    const passwords = $('sw-p').checked ? [$('make-password').value, $('make-password-again').value] : ['', ''];
    $('volumes').replaceChildren();
    $('make-console').classList.add('hidden');
    $('make-result').dataset.state = 'busy';
    setBusy('make');
    worker.postMessage({type: 'make', file, switches, passwords});
  });

  function showMadeText(text) {
    $('make-console').textContent = text;
    $('make-console').classList.remove('hidden');
  }

  async function showMade(message) {
    showMadeText(message.console.replace(/^\n+/, ''));
    $('make-result').dataset.status = message.status;
    if (message.status !== 0) {
      $('make-result').dataset.state = 'failed';
      return;
    }
    const shown = [];
    for (const file of message.files) {
      const text = file.blob.size <= kShownText ? await file.blob.text() : null;
      const box = element('div', {className: 'volume', 'data-name': file.name});
      box.append(element('h3', {}, file.name + ' ', element('small', {}, bytes(file.blob.size))));
      const row = element('div', {className: 'row'}, download(file.blob, file.name, 'Download ' + file.name));
      if (text !== null) {
        const area = element('textarea', {readOnly: true, spellcheck: false, value: text});
        const copy = element('button', {'data-role': 'copy'}, 'Copy');
        copy.addEventListener('click', async () => {
          try {
            await navigator.clipboard.writeText(text);
          } catch (error) {
            area.select();
            document.execCommand('copy');
          }
          copy.textContent = 'Copied';
          setTimeout(() => (copy.textContent = 'Copy'), 1500);
        });
        row.prepend(copy);
        box.append(row, area);
      } else {
        box.append(row, element('small', {}, 'Too long to show here; download it.'));
      }
      shown.push(box);
    }
    $('volumes').replaceChildren(...shown);
    $('make-result').dataset.state = 'made';
  }

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'progress') showProgress(message.label, message.done, message.total);
    else if (message.type === 'runs') showRuns(message.runs, message.stray);
    else if (message.type === 'restored') showRestored(message);
    else if (message.type === 'made') showMade(message);
    else if (message.type === 'idle') {
      if (job === 'restore') $('restore').dataset.state = 'done';
      setBusy(null);
    } else if (message.type === 'error') {
      if (job === 'make') {
        showMadeText('The page could not finish: ' + message.message);
        $('make-result').dataset.state = 'failed';
      } else {
        $('stray').textContent = 'The page could not finish: ' + message.message;
        $('stray').classList.remove('hidden');
        $('restore').dataset.state = 'done';
      }
      setBusy(null);
    }
  };
  worker.onerror = (event) => {
    $('stray').textContent = 'The page could not start its worker: ' + event.message;
    $('stray').classList.remove('hidden');
    setBusy(null);
  };
})();
