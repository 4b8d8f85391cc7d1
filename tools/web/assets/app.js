// The archive's pages: the folders and the search on "/", a sheet in its
// viewer on "/view/{id}".  Everything comes from the server's own JSON:
// IIIF collections and manifests, /search and /api/sheet.  Texts from the
// archive are set as text, never as markup.
'use strict';

function element(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
  for (const child of children) node.append(child);
  return node;
}

async function getJson(url) {
  const response = await fetch(url, { headers: { Accept: 'application/json' } });
  if (!response.ok) throw new Error(url + ': ' + response.status + ' ' + (await response.text()).trim());
  return response.json();
}

function label(map) {
  for (const texts of Object.values(map || {})) if (texts.length) return texts.join(' ');
  return '';
}

function thumbnailUrl(id) { return '/iiif/3/' + id + '/full/!160,160/0/default.jpg'; }

// A sheet as a tile: thumbnail, label, path and records.
function sheetItem(id, title, path, records) {
  const link = element('a', { href: '/view/' + id }, element('img', { src: thumbnailUrl(id), alt: '', loading: 'lazy' }), title);
  const item = element('li', {}, link, element('div', { class: 'path' }, path));
  const shown = Object.entries(records || {}).map(([k, v]) => k + ': ' + v).join(' · ');
  if (shown) item.append(element('p', { class: 'records' }, shown));
  return item;
}

function showMessage(text) { document.getElementById('message').textContent = text; }

async function showSearch(query) {
  const results = document.getElementById('results');
  document.getElementById('listing-title').textContent = 'Found for ' + query;
  results.replaceChildren();
  showMessage('Searching...');
  try {
    const found = await getJson('/search?q=' + encodeURIComponent(query));
    for (const sheet of found.results)
      results.append(sheetItem(sheet.id, sheet.records.figid || sheet.path.split('/').pop(), sheet.path, sheet.records));
    showMessage(found.results.length ? '' : 'No sheet matches.');
  } catch (error) {
    showMessage(error.message);
  }
}

async function showFolder(collectionUrl, list, link) {
  const collection = await getJson(collectionUrl);
  for (const open of document.querySelectorAll('#folders a.open')) open.classList.remove('open');
  if (link) link.classList.add('open');
  list.replaceChildren();
  for (const item of collection.items) {
    if (item.type === 'Collection') {
      const sub = element('ul');
      const a = element('a', { href: '#' }, label(item.label));
      a.addEventListener('click', (event) => { event.preventDefault(); showFolder(item.id, sub, a); });
      list.append(element('li', {}, a, sub));
    } else if (item.type === 'Manifest') {
      showManifest(item.id, collection);
    }
  }
}

async function showManifest(url, collection) {
  const manifest = await getJson(url);
  document.getElementById('listing-title').textContent = label(collection.label) + ': ' + label(manifest.summary);
  const results = document.getElementById('results');
  results.replaceChildren();
  showMessage('');
  for (const canvas of manifest.items) {
    const service = canvas.items[0].items[0].body.service[0].id;
    const id = service.slice(service.lastIndexOf('/') + 1);
    const path = (canvas.metadata.find((m) => label(m.label) === 'file') || {}).value;
    results.append(sheetItem(id, label(canvas.label), label(path), {}));
  }
}

function indexPage() {
  const query = new URLSearchParams(location.search).get('q');
  if (query) {
    document.getElementById('q').value = query;
    showSearch(query);
  }
  showFolder('/iiif/collection/top', document.getElementById('folder-list'), null).catch((e) => showMessage(e.message));
}

function viewPage() {
  const id = location.pathname.slice('/view/'.length);
  const viewer = OpenSeadragon({
    id: 'viewer',
    tileSources: '/iiif/3/' + id + '/info.json',
    showNavigationControl: false,
    maxZoomPixelRatio: 8,
    visibilityRatio: 0.5,
    gestureSettingsMouse: { clickToZoom: false },
  });
  window.viewer = viewer; // for tests and users' scripts
  const zoomBy = (factor) => { viewer.viewport.zoomBy(factor); viewer.viewport.applyConstraints(); };
  const fullResolution = () => {
    const image = viewer.world.getItemAt(0);
    if (image) viewer.viewport.zoomTo(image.imageToViewportZoom(1));
  };
  const turn = (degrees) => viewer.viewport.setRotation((viewer.viewport.getRotation() + degrees + 360) % 360);
  const actions = {
    'zoom-in': () => zoomBy(1.5), 'zoom-out': () => zoomBy(1 / 1.5), home: () => viewer.viewport.goHome(),
    full: fullResolution, 'turn-left': () => turn(-90), 'turn-right': () => turn(90),
  };
  for (const [button, action] of Object.entries(actions)) document.getElementById(button).addEventListener('click', action);
  const keys = { '+': actions['zoom-in'], '=': actions['zoom-in'], '-': actions['zoom-out'], '0': actions.home,
    '1': fullResolution, r: actions['turn-right'], R: actions['turn-left'] };
  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.ctrlKey || event.metaKey || event.altKey) return;
    const action = keys[event.key];
    if (action) { event.preventDefault(); action(); }
  });

  getJson('/api/sheet/' + id).then((sheet) => {
    const title = sheet.records.figid || sheet.path.split('/').pop();
    document.title = title;
    document.getElementById('title').textContent = title;
    document.getElementById('path').textContent = sheet.path;
    const records = document.getElementById('records');
    const facts = { size: sheet.width + ' x ' + sheet.length + ' pels', density: sheet.dpi ? sheet.dpi + ' dpi' : 'not stated', ...sheet.records };
    for (const [keyword, text] of Object.entries(facts)) records.append(element('dt', {}, keyword), element('dd', {}, String(text)));
    const findings = document.getElementById('findings');
    findings.append(element('li', { class: 'status-' + sheet.status }, sheet.status));
    for (const finding of sheet.findings) findings.append(element('li', {}, finding));
    const downloads = document.getElementById('downloads');
    for (const [format, name] of [['cal', 'CALS'], ['tif', 'TIFF'], ['pdf', 'PDF']])
      downloads.append(element('li', {}, element('a', { href: '/download/' + id + '.' + format, download: '' }, name)));
  }).catch((error) => { document.getElementById('title').textContent = error.message; });
}

document.addEventListener('DOMContentLoaded', () => {
  if (document.body.dataset.page === 'view') viewPage();
  else indexPage();
});
