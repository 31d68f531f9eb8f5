import { ConfigInfo, get, McpEndpoint, post, Status } from '../api';
import { clear, errorText, h, message } from '../dom';
import { locale, t } from '../i18n';
import { patchStatus, refreshStatus, subscribe } from '../status';
import { card, Cleanup, dockerSwitch, field, formatTime, formatUptime } from '../widgets';

function badge(on: boolean, yes: string, no: string): HTMLElement {
  return h('span', { class: on ? 'badge badge-on' : 'badge badge-off', text: on ? yes : no });
}

export function mountOverview(main: HTMLElement): Cleanup {
  const loadMsg = message();
  const statusList = h('dl', { class: 'facts', id: 'status-facts' });
  const relayList = h('dl', { class: 'facts', id: 'relay-facts' });
  const rootsList = h('ul', { class: 'roots', id: 'roots' });
  const sw = dockerSwitch();

  // The MCP endpoint's address: fixed while the agent runs, so asked once.
  const mcpList = h('dl', { class: 'facts', id: 'mcp-facts' });
  const mcpMsg = message();
  get<McpEndpoint>('mcp').then(
    (m) => clear(mcpList, ...field(t('mcp.url'), h('code', { id: 'mcp-url', text: m.url }))),
    (e) => mcpMsg.error(errorText(e)),
  );

  // Relay server address form.
  const serverMsg = message();
  const serverInput = h('input', {
    id: 'server-url', name: 'serverUrl', type: 'text', inputmode: 'url',
    autocomplete: 'off', spellcheck: 'false', 'aria-describedby': 'server-hint',
  });
  let serverDirty = false;
  serverInput.addEventListener('input', () => (serverDirty = true));
  const serverForm = h(
    'form', { id: 'server-form', class: 'stack', novalidate: true },
    h('label', { for: 'server-url', text: t('server.label') }),
    h('div', { class: 'row' }, serverInput, h('button', { type: 'submit', class: 'btn btn-primary', text: t('server.save') })),
    h('p', { class: 'hint', id: 'server-hint', text: t('server.hint') }),
    serverMsg.el,
  );
  serverForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    serverMsg.reset();
    try {
      const info = await post<ConfigInfo>('settings/server', { serverUrl: serverInput.value });
      serverDirty = false;
      serverInput.value = info.serverUrl;
      patchStatus(info);
      serverMsg.ok(t('server.saved', { url: info.serverUrl }));
    } catch (e) {
      serverMsg.error(errorText(e));
    }
  });

  // Pairing form; a paired device cannot be paired again, so it is hidden then.
  const pairMsg = message();
  const codeInput = h('input', {
    id: 'pair-code', name: 'code', type: 'text', autocomplete: 'one-time-code',
    spellcheck: 'false', 'aria-describedby': 'pair-hint',
  });
  const pairButton = h('button', { type: 'submit', class: 'btn btn-primary', text: t('pair.submit') });
  const pairForm = h(
    'form', { id: 'pair-form', class: 'stack', novalidate: true },
    h('label', { for: 'pair-code', text: t('pair.label') }),
    h('div', { class: 'row' }, codeInput, pairButton),
    h('p', { class: 'hint', id: 'pair-hint', text: t('pair.hint') }),
  );
  const pairedNote = h('p', { class: 'hint', id: 'paired-note' });
  pairForm.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    pairMsg.reset();
    pairButton.disabled = true;
    pairButton.textContent = t('pair.busy');
    try {
      const info = await post<ConfigInfo>('pair', { code: codeInput.value });
      codeInput.value = '';
      patchStatus(info);
      pairMsg.ok(t('pair.done', { id: info.deviceId }));
      void refreshStatus();
    } catch (e) {
      pairMsg.error(errorText(e));
    } finally {
      pairButton.disabled = false;
      pairButton.textContent = t('pair.submit');
    }
  });

  const render = (s: Status | undefined, err: string | undefined) => {
    if (err) loadMsg.error(err);
    else loadMsg.reset();
    if (!s) return;
    const sys = s.system;
    clear(
      statusList,
      ...field(t('status.version'), s.version),
      ...field(t('status.hostname'), sys.hostname),
      ...field(t('status.uptime'), formatUptime(sys.uptimeSeconds)),
      ...field(t('status.time'), h('time', { datetime: sys.time, text: formatTime(sys.time, locale()) })),
      ...field(t('status.service'), badge(s.serviceRunning, t('status.running'), t('status.stopped'))),
      ...field(t('status.dockerActions'), badge(s.dockerActionsEnabled, t('on'), t('off'))),
    );
    clear(
      relayList,
      ...field(t('relay.paired'), badge(s.paired, t('relay.pairedYes'), t('relay.pairedNo'))),
      ...field(t('relay.connected'), badge(s.relayConnected, t('relay.connectedYes'), t('relay.connectedNo'))),
      ...field(t('relay.deviceId'), h('code', { id: 'device-id', text: s.deviceId || t('none') })),
      ...field(t('relay.serverUrl'), h('code', { id: 'server-url-current', text: s.serverUrl })),
    );
    if (!serverDirty && document.activeElement !== serverInput) serverInput.value = s.serverUrl;
    pairForm.hidden = s.paired;
    pairedNote.hidden = !s.paired;
    pairedNote.textContent = s.paired ? t('pair.already', { id: s.deviceId }) : '';
    clear(
      rootsList,
      ...s.roots.map((r) => h('li', {}, h('a', { href: `#/files?path=${encodeURIComponent(r)}`, text: r }))),
    );
  };

  clear(
    main,
    h('h1', { class: 'page-title', text: t('nav.overview') }),
    loadMsg.el,
    h(
      'div', { class: 'grid' },
      card(t('status.title'), statusList, sw.el),
      card(t('relay.title'), relayList),
      card(t('server.title'), serverForm),
      card(t('pair.title'), pairForm, pairedNote, pairMsg.el),
      card(t('status.roots'), rootsList),
      card(t('mcp.title'), mcpList, h('p', { class: 'hint', text: t('mcp.hint') }), mcpMsg.el),
    ),
  );
  const unsubscribe = subscribe(render);
  return () => {
    unsubscribe();
    sw.cleanup();
  };
}
