import './style.css';
import { applyStatic, lang, setLang, t } from './i18n';
import { mountAudit } from './pages/audit';
import { mountDocker } from './pages/docker';
import { mountFiles } from './pages/files';
import { mountLogs } from './pages/logs';
import { mountOverview } from './pages/overview';
import { startPolling } from './status';
import { Cleanup } from './widgets';

type Page = 'overview' | 'docker' | 'files' | 'audit' | 'logs';

const main = document.getElementById('main') as HTMLElement;
const langButton = document.getElementById('lang-switch') as HTMLButtonElement;
let cleanup: Cleanup = () => {};

function route(): { page: Page; query: URLSearchParams } {
  const raw = location.hash.replace(/^#\/?/, '');
  const [name, q = ''] = raw.split('?', 2);
  const pages: Page[] = ['docker', 'files', 'audit', 'logs'];
  const page = (pages as string[]).includes(name) ? (name as Page) : 'overview';
  return { page, query: new URLSearchParams(q) };
}

function render(moveFocus: boolean): void {
  cleanup();
  const { page, query } = route();
  document.querySelectorAll<HTMLAnchorElement>('#nav a').forEach((a) => {
    if (a.dataset.page === page) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  });
  switch (page) {
    case 'docker': cleanup = mountDocker(main); break;
    case 'files': cleanup = mountFiles(main, query); break;
    case 'audit': cleanup = mountAudit(main); break;
    case 'logs': cleanup = mountLogs(main); break;
    default: cleanup = mountOverview(main);
  }
  document.title = `${t(`nav.${page}`)} · ${t('appTitle')}`;
  // Keyboard and screen-reader users land on the new page, not on a stale link.
  if (moveFocus) {
    main.focus({ preventScroll: true });
    window.scrollTo(0, 0);
  }
}

function applyLanguage(): void {
  applyStatic();
  langButton.textContent = t('switchTo');
  langButton.lang = lang() === 'zh' ? 'en' : 'zh-CN';
  langButton.setAttribute('aria-label', t('switchLabel'));
  document.getElementById('nav')?.setAttribute('aria-label', t('nav.label'));
}

langButton.addEventListener('click', () => {
  setLang(lang() === 'zh' ? 'en' : 'zh');
  applyLanguage();
  render(false);
});
window.addEventListener('hashchange', () => render(true));

applyLanguage();
startPolling();
render(false);
