import { get } from '../api';
import { clear, errorText, h, message } from '../dom';
import { locale, t } from '../i18n';
import { Cleanup, formatTime } from '../widgets';

interface Record {
  target?: string;
  time?: string;
  tool?: string;
}

export function mountAudit(main: HTMLElement): Cleanup {
  const msg = message();
  const body = h('tbody', { id: 'audit-rows' });
  const load = async () => {
    msg.reset();
    try {
      const lines = await get<string[]>('audit');
      const rows = lines.slice().reverse().map((line) => {
        let rec: Record;
        try {
          rec = JSON.parse(line) as Record;
        } catch {
          // A damaged line is still evidence; show it as it is.
          rec = { target: line };
        }
        return h('tr', {},
          h('td', { 'data-label': t('audit.time') }, rec.time ? h('time', { datetime: rec.time, text: formatTime(rec.time, locale()) }) : ''),
          h('td', { class: 'mono', 'data-label': t('audit.tool'), text: rec.tool ?? '' }),
          h('td', { class: 'mono break', 'data-label': t('audit.target'), text: rec.target ?? '' }));
      });
      clear(body, ...(rows.length ? rows
        : [h('tr', {}, h('td', { colspan: 3, class: 'empty', text: t('audit.empty') }))]));
    } catch (e) {
      msg.error(errorText(e));
    }
  };
  const refresh = h('button', { type: 'button', class: 'btn', id: 'audit-refresh', text: t('refresh') });
  refresh.addEventListener('click', () => void load());
  clear(
    main,
    h('div', { class: 'page-head' }, h('h1', { class: 'page-title', text: t('audit.title') }), refresh),
    h('p', { class: 'hint', text: t('audit.hint') }),
    msg.el,
    h('div', { class: 'table-wrap' }, h('table', { class: 'data cards' },
      h('thead', {}, h('tr', {},
        h('th', { scope: 'col', text: t('audit.time') }),
        h('th', { scope: 'col', text: t('audit.tool') }),
        h('th', { scope: 'col', text: t('audit.target') }))),
      body)),
  );
  void load();
  return () => {};
}
