import { get } from '../api';
import { clear, errorText, h, message } from '../dom';
import { t } from '../i18n';
import { Cleanup } from '../widgets';

const POLL_MS = 3000;

export function mountLogs(main: HTMLElement): Cleanup {
  const msg = message();
  const pre = h('pre', { class: 'log', id: 'log', tabindex: 0, 'aria-label': t('logs.title') });
  const follow = h('input', { type: 'checkbox', id: 'log-follow' });
  follow.checked = true;
  let timer: number | undefined;
  let stopped = false;

  const load = async () => {
    try {
      const lines = await get<string[]>('logs');
      msg.reset();
      pre.textContent = lines.length ? lines.join('\n') : t('logs.empty');
      if (follow.checked) pre.scrollTop = pre.scrollHeight;
    } catch (e) {
      msg.error(errorText(e));
    }
    if (!stopped) timer = window.setTimeout(() => void load(), POLL_MS);
  };
  follow.addEventListener('change', () => {
    if (follow.checked) pre.scrollTop = pre.scrollHeight;
  });

  clear(
    main,
    h('div', { class: 'page-head' },
      h('h1', { class: 'page-title', text: t('logs.title') }),
      h('label', { class: 'switch-label', for: 'log-follow' }, follow, h('span', { text: t('logs.follow') }))),
    msg.el,
    pre,
  );
  void load();
  return () => {
    stopped = true;
    window.clearTimeout(timer);
  };
}
