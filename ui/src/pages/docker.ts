import { Container, get, post } from '../api';
import { clear, errorText, h, message } from '../dom';
import { t } from '../i18n';
import { currentStatus, subscribe } from '../status';
import { Cleanup, dockerSwitch } from '../widgets';

type Action = 'start' | 'stop' | 'restart';

function containerName(c: Container): string {
  const n = c.Names?.[0];
  return n ? n.replace(/^\//, '') : c.Id.slice(0, 12);
}

// A modal <dialog> keeps focus handling to the browser and needs no inline code.
function confirmAction(text: string): Promise<boolean> {
  const dialog = document.getElementById('confirm') as HTMLDialogElement;
  (document.getElementById('confirm-text') as HTMLElement).textContent = text;
  (document.getElementById('confirm-ok') as HTMLElement).textContent = t('confirm.ok');
  (document.getElementById('confirm-cancel') as HTMLElement).textContent = t('confirm.cancel');
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
    dialog.showModal();
    (document.getElementById('confirm-cancel') as HTMLElement).focus();
  });
}

export function mountDocker(main: HTMLElement): Cleanup {
  const msg = message();
  const note = h('p', { class: 'hint', id: 'docker-off-note', text: t('docker.offNote') });
  const body = h('tbody', { id: 'containers' });
  const table = h(
    'table', { class: 'data cards' },
    h('thead', {}, h('tr', {},
      h('th', { scope: 'col', text: t('docker.name') }),
      h('th', { scope: 'col', text: t('docker.image') }),
      h('th', { scope: 'col', text: t('docker.state') }),
      h('th', { scope: 'col', text: t('docker.actions') }),
    )),
    body,
  );
  let containers: Container[] = [];
  let pending = false;

  const render = () => {
    const enabled = currentStatus()?.dockerActionsEnabled ?? false;
    note.hidden = enabled;
    if (containers.length === 0) {
      clear(body, h('tr', {}, h('td', { colspan: 4, class: 'empty', text: t('docker.empty') })));
      return;
    }
    clear(body, ...containers.map((c) => {
      const name = containerName(c);
      const running = c.State === 'running';
      const button = (action: Action, allowed: boolean) => {
        const b = h('button', {
          type: 'button', class: action === 'start' ? 'btn' : 'btn btn-danger-outline',
          'data-action': action, text: t(`action.${action}`),
          'aria-label': `${t(`action.${action}`)} ${name}`,
        });
        b.disabled = !enabled || !allowed || pending;
        b.addEventListener('click', () => void act(c, action));
        return b;
      };
      return h('tr', { 'data-id': c.Id },
        h('td', { 'data-label': t('docker.name') }, h('strong', { text: name })),
        h('td', { class: 'mono', 'data-label': t('docker.image'), text: c.Image ?? '' }),
        h('td', { 'data-label': t('docker.state') }, h('span', { class: running ? 'badge badge-on' : 'badge badge-off', text: c.State ?? '' }),
          c.Status ? h('span', { class: 'sub', text: c.Status }) : null),
        h('td', { 'data-label': t('docker.actions') }, h('div', { class: 'row actions' },
          button('start', !running), button('stop', running), button('restart', true))),
      );
    }));
  };

  const load = async () => {
    try {
      containers = await get<Container[]>('docker');
      if (!Array.isArray(containers)) containers = [];
    } catch (e) {
      containers = [];
      msg.error(errorText(e));
    }
    render();
  };

  const act = async (c: Container, action: Action) => {
    const name = containerName(c);
    if (action !== 'start' && !(await confirmAction(t(`confirm.${action}`, { name })))) return;
    msg.reset();
    pending = true;
    render();
    try {
      await post('docker/action', { containerId: c.Id, action });
      msg.ok(t('docker.done', { name, action: t(`action.${action}`) }));
    } catch (e) {
      msg.error(errorText(e));
    } finally {
      pending = false;
    }
    await load();
  };

  const sw = dockerSwitch();
  const refresh = h('button', { type: 'button', class: 'btn', id: 'docker-refresh', text: t('refresh') });
  refresh.addEventListener('click', () => {
    msg.reset();
    void load();
  });
  clear(
    main,
    h('div', { class: 'page-head' }, h('h1', { class: 'page-title', text: t('docker.title') }), refresh),
    h('section', { class: 'card' }, sw.el, note),
    msg.el,
    h('div', { class: 'table-wrap' }, table),
  );
  // Buttons follow the switch as soon as the status says it changed.
  const unsubscribe = subscribe(() => render());
  void load();
  return () => {
    unsubscribe();
    sw.cleanup();
  };
}
