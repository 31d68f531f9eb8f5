import { FileEntry, get, Listing } from '../api';
import { clear, errorText, h, message } from '../dom';
import { t } from '../i18n';
import { currentStatus, subscribe } from '../status';
import { Cleanup } from '../widgets';

export function filesHref(path: string): string {
  return `#/files?path=${encodeURIComponent(path)}`;
}

function join(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

function parent(path: string): string {
  const i = path.lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}

// The longest approved root that contains the path anchors the breadcrumbs.
function rootOf(path: string, roots: string[]): string | undefined {
  return roots
    .filter((r) => path === r || path.startsWith(r.endsWith('/') ? r : `${r}/`))
    .sort((a, b) => b.length - a.length)[0];
}

function kind(e: FileEntry): string {
  if (e.directory || e.type.startsWith('d')) return t('files.dir');
  if (e.type.startsWith('L')) return t('files.link');
  if (e.type === '----------') return t('files.file');
  return t('files.other');
}

export function mountFiles(main: HTMLElement, query: URLSearchParams): Cleanup {
  const requested = query.get('path') ?? '';
  const msg = message();
  const select = h('select', { id: 'files-root' });
  const crumbs = h('ol', { class: 'crumbs' });
  const body = h('tbody', { id: 'entries' });
  const up = h('a', { class: 'btn', id: 'files-up', text: t('files.up') });
  up.hidden = true;
  select.addEventListener('change', () => {
    location.hash = filesHref(select.value);
  });

  let listedPath = requested;
  const renderChrome = () => {
    const roots = currentStatus()?.roots ?? [];
    const root = rootOf(listedPath, roots);
    clear(select, ...roots.map((r) => {
      const o = h('option', { value: r, text: r });
      o.selected = r === root;
      return o;
    }));
    if (!listedPath) return;
    const items: HTMLElement[] = [];
    const base = root ?? '/';
    const rest = listedPath.slice(base.length).split('/').filter(Boolean);
    let acc = base;
    const parts: [string, string][] = [[base, base]];
    for (const seg of rest) {
      acc = join(acc, seg);
      parts.push([seg, acc]);
    }
    parts.forEach(([label, target], i) => {
      const last = i === parts.length - 1;
      items.push(h('li', {}, last
        ? h('span', { 'aria-current': 'location', text: label })
        : h('a', { href: filesHref(target), text: label })));
    });
    clear(crumbs, ...items);
    up.hidden = !root || listedPath === root;
    up.setAttribute('href', filesHref(parent(listedPath)));
  };

  const load = async () => {
    try {
      const res = await get<Listing>(`files${requested ? `?path=${encodeURIComponent(requested)}` : ''}`);
      listedPath = res.path;
      const entries = [...res.entries].sort((a, b) =>
        Number(b.directory) - Number(a.directory) || a.name.localeCompare(b.name));
      if (entries.length === 0) {
        clear(body, h('tr', {}, h('td', { colspan: 2, class: 'empty', text: t('files.empty') })));
      } else {
        clear(body, ...entries.map((e) => h('tr', {},
          h('td', {}, e.directory
            ? h('a', { href: filesHref(join(res.path, e.name)), class: 'dir', text: `${e.name}/` })
            : h('span', { text: e.name })),
          h('td', { text: kind(e) }),
        )));
      }
    } catch (err) {
      clear(body);
      msg.error(errorText(err));
    }
    renderChrome();
  };

  clear(
    main,
    h('h1', { class: 'page-title', text: t('files.title') }),
    h('div', { class: 'card stack' },
      h('label', { for: 'files-root', text: t('files.root') }), select,
      h('nav', { 'aria-label': t('files.path') }, crumbs),
      h('div', { class: 'row' }, up)),
    msg.el,
    h('div', { class: 'table-wrap' }, h('table', { class: 'data' },
      h('thead', {}, h('tr', {},
        h('th', { scope: 'col', text: t('files.name') }),
        h('th', { scope: 'col', text: t('files.kind') }))),
      body)),
  );
  const unsubscribe = subscribe(() => renderChrome());
  void load();
  return unsubscribe;
}
