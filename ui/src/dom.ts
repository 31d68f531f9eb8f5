type Child = Node | string | number | null | undefined | false;
type Props = Record<string, unknown>;

// Builds elements with text nodes only, so server data never becomes markup.
export function h<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Props = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      el.addEventListener(key.slice(2), value as EventListener);
    } else if (key === 'class') {
      el.className = String(value);
    } else if (key === 'text') {
      el.textContent = String(value);
    } else if (value === true) {
      el.setAttribute(key, '');
    } else {
      el.setAttribute(key, String(value));
    }
  }
  append(el, children);
  return el;
}

export function append(el: Node, children: Child[]): void {
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.appendChild(typeof c === 'object' ? c : document.createTextNode(String(c)));
  }
}

export function clear(el: Node, ...children: Child[]): void {
  while (el.firstChild) el.removeChild(el.firstChild);
  append(el, children);
}

// One message line per section; errors keep the server's wording.
export function message(): { el: HTMLElement; ok(text: string): void; error(text: string): void; reset(): void } {
  const el = h('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
  el.hidden = true;
  const set = (cls: string, text: string) => {
    el.className = `msg ${cls}`;
    el.textContent = text;
    el.hidden = false;
  };
  return {
    el,
    ok: (text) => set('msg-ok', text),
    error: (text) => set('msg-error', text),
    reset: () => {
      el.hidden = true;
      el.textContent = '';
    },
  };
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
