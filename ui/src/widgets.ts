import { post } from './api';
import { h, errorText, message } from './dom';
import { t } from './i18n';
import { patchStatus, subscribe } from './status';

export type Cleanup = () => void;

// The Docker-actions switch; several pages show it, all bound to the status.
export function dockerSwitch(onChange?: (enabled: boolean) => void): { el: HTMLElement; cleanup: Cleanup } {
  const msg = message();
  const input = h('input', { type: 'checkbox', role: 'switch', id: 'docker-actions', class: 'switch' });
  input.disabled = true;
  let busy = false;
  input.addEventListener('change', async () => {
    const wanted = input.checked;
    busy = true;
    input.disabled = true;
    msg.reset();
    try {
      const res = await post<{ enabled: boolean }>('settings/docker-actions', { enabled: wanted });
      patchStatus({ dockerActionsEnabled: res.enabled });
      msg.ok(t(res.enabled ? 'switch.onDone' : 'switch.offDone'));
      onChange?.(res.enabled);
    } catch (e) {
      input.checked = !wanted;
      msg.error(errorText(e));
    } finally {
      busy = false;
      input.disabled = false;
    }
  });
  const cleanup = subscribe((s) => {
    if (!s || busy) return;
    input.checked = s.dockerActionsEnabled;
    input.disabled = false;
  });
  const el = h(
    'div',
    { class: 'switch-row' },
    h('label', { class: 'switch-label', for: 'docker-actions' }, input, h('span', { text: t('switch.label') })),
    msg.el,
  );
  return { el, cleanup };
}

export function card(title: string, ...children: (Node | null)[]): HTMLElement {
  const section = h('section', { class: 'card' }, h('h2', { text: title }));
  children.forEach((c) => c && section.appendChild(c));
  return section;
}

export function field(label: string, value: Node | string): [HTMLElement, HTMLElement] {
  return [h('dt', { text: label }), h('dd', {}, value)];
}

export function formatUptime(seconds: number | undefined): string {
  if (seconds === undefined) return t('none');
  const total = Math.floor(seconds / 60);
  const d = Math.floor(total / 1440);
  const hh = Math.floor((total % 1440) / 60);
  const m = total % 60;
  if (d > 0) return t('uptime.dhm', { d, h: hh, m });
  if (hh > 0) return t('uptime.hm', { h: hh, m });
  return t('uptime.m', { m });
}

export function formatTime(iso: string, localeName: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString(localeName);
}
