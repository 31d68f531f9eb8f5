export type Lang = 'zh' | 'en';

const zh = {
  appTitle: 'QAV fnOS 代理',
  switchTo: 'English',
  switchLabel: 'Switch to English',
  'nav.label': '页面',
  'nav.overview': '概览',
  'nav.docker': '容器',
  'nav.files': '文件',
  'nav.audit': '审计记录',
  'nav.logs': '服务日志',
  loading: '正在加载…',
  httpError: '请求失败（HTTP {status}）',
  networkError: '无法连接到代理服务',
  none: '—',
  refresh: '刷新',
  'status.title': '运行状态',
  'status.version': '版本',
  'status.hostname': '主机名',
  'status.uptime': '运行时长',
  'status.time': '系统时间',
  'status.service': '服务',
  'status.running': '运行中',
  'status.stopped': '未运行',
  'status.roots': '已授权目录',
  'status.dockerActions': '容器操作',
  'uptime.dhm': '{d} 天 {h} 小时 {m} 分钟',
  'uptime.hm': '{h} 小时 {m} 分钟',
  'uptime.m': '{m} 分钟',
  on: '已开启',
  off: '已关闭',
  'relay.title': '中继连接',
  'relay.paired': '配对',
  'relay.pairedYes': '已配对',
  'relay.pairedNo': '未配对',
  'relay.connected': '连接',
  'relay.connectedYes': '已连接',
  'relay.connectedNo': '未连接',
  'relay.deviceId': '设备 ID',
  'relay.serverUrl': '服务器地址',
  'server.title': '中继服务器地址',
  'server.label': '服务器地址',
  'server.hint': '格式：http(s)://主机:端口',
  'server.save': '保存地址',
  'server.saved': '服务器地址已保存：{url}',
  'pair.title': '设备配对',
  'pair.label': '配对码',
  'pair.hint': '在中继服务中生成配对码后填入此处。',
  'pair.submit': '配对',
  'pair.busy': '正在配对…',
  'pair.done': '配对成功，设备 ID：{id}',
  'pair.already': '本设备已配对，设备 ID：{id}',
  'switch.label': '允许启动、停止和重启容器',
  'switch.onDone': '已允许容器操作',
  'switch.offDone': '已禁止容器操作',
  'docker.title': '容器',
  'docker.name': '名称',
  'docker.image': '镜像',
  'docker.state': '状态',
  'docker.actions': '操作',
  'docker.empty': '没有容器',
  'docker.offNote': '容器操作已关闭。打开上面的开关后才能启动、停止或重启容器。',
  'action.start': '启动',
  'action.stop': '停止',
  'action.restart': '重启',
  'confirm.stop': '确定要停止容器 {name} 吗？',
  'confirm.restart': '确定要重启容器 {name} 吗？',
  'confirm.ok': '确定',
  'confirm.cancel': '取消',
  'docker.done': '已对容器 {name} 执行：{action}',
  'files.title': '文件浏览',
  'files.root': '授权目录',
  'files.path': '当前位置',
  'files.name': '名称',
  'files.kind': '类型',
  'files.dir': '文件夹',
  'files.file': '文件',
  'files.link': '符号链接',
  'files.other': '其他',
  'files.empty': '此文件夹为空',
  'files.up': '上一级',
  'audit.title': '审计记录',
  'audit.hint': '最新的记录在最上面。',
  'audit.time': '时间',
  'audit.tool': '操作',
  'audit.target': '对象',
  'audit.empty': '暂无审计记录',
  'logs.title': '服务日志',
  'logs.follow': '自动滚动到最新',
  'logs.empty': '日志为空',
  'mcp.title': 'MCP 接入',
  'mcp.url': '地址',
  'mcp.hint': 'NAS 上的 MCP 客户端连接此地址，并在 Authorization 请求头中携带 Bearer 令牌（令牌不在此显示）。',
};

type Key = keyof typeof zh;

const en: Record<Key, string> = {
  appTitle: 'QAV fnOS Agent',
  switchTo: '中文',
  switchLabel: '切换到中文',
  'nav.label': 'Sections',
  'nav.overview': 'Overview',
  'nav.docker': 'Containers',
  'nav.files': 'Files',
  'nav.audit': 'Audit trail',
  'nav.logs': 'Service log',
  loading: 'Loading…',
  httpError: 'Request failed (HTTP {status})',
  networkError: 'Cannot reach the agent',
  none: '—',
  refresh: 'Refresh',
  'status.title': 'Status',
  'status.version': 'Version',
  'status.hostname': 'Host name',
  'status.uptime': 'Uptime',
  'status.time': 'System time',
  'status.service': 'Service',
  'status.running': 'Running',
  'status.stopped': 'Not running',
  'status.roots': 'Approved folders',
  'status.dockerActions': 'Container actions',
  'uptime.dhm': '{d} d {h} h {m} min',
  'uptime.hm': '{h} h {m} min',
  'uptime.m': '{m} min',
  on: 'On',
  off: 'Off',
  'relay.title': 'Relay link',
  'relay.paired': 'Pairing',
  'relay.pairedYes': 'Paired',
  'relay.pairedNo': 'Not paired',
  'relay.connected': 'Connection',
  'relay.connectedYes': 'Connected',
  'relay.connectedNo': 'Not connected',
  'relay.deviceId': 'Device ID',
  'relay.serverUrl': 'Server address',
  'server.title': 'Relay server address',
  'server.label': 'Server address',
  'server.hint': 'Form: http(s)://host:port',
  'server.save': 'Save address',
  'server.saved': 'Server address saved: {url}',
  'pair.title': 'Pair this device',
  'pair.label': 'Pairing code',
  'pair.hint': 'Create a pairing code in the relay service and enter it here.',
  'pair.submit': 'Pair',
  'pair.busy': 'Pairing…',
  'pair.done': 'Paired, device ID: {id}',
  'pair.already': 'This device is paired, device ID: {id}',
  'switch.label': 'Allow starting, stopping and restarting containers',
  'switch.onDone': 'Container actions allowed',
  'switch.offDone': 'Container actions blocked',
  'docker.title': 'Containers',
  'docker.name': 'Name',
  'docker.image': 'Image',
  'docker.state': 'State',
  'docker.actions': 'Actions',
  'docker.empty': 'No containers',
  'docker.offNote': 'Container actions are off. Turn on the switch above to start, stop or restart containers.',
  'action.start': 'Start',
  'action.stop': 'Stop',
  'action.restart': 'Restart',
  'confirm.stop': 'Stop container {name}?',
  'confirm.restart': 'Restart container {name}?',
  'confirm.ok': 'Confirm',
  'confirm.cancel': 'Cancel',
  'docker.done': '{action}: done for container {name}',
  'files.title': 'Files',
  'files.root': 'Approved folder',
  'files.path': 'Location',
  'files.name': 'Name',
  'files.kind': 'Kind',
  'files.dir': 'Folder',
  'files.file': 'File',
  'files.link': 'Symbolic link',
  'files.other': 'Other',
  'files.empty': 'This folder is empty',
  'files.up': 'Up one level',
  'audit.title': 'Audit trail',
  'audit.hint': 'Newest records first.',
  'audit.time': 'Time',
  'audit.tool': 'Action',
  'audit.target': 'Target',
  'audit.empty': 'No audit records yet',
  'logs.title': 'Service log',
  'logs.follow': 'Follow the end',
  'logs.empty': 'The log is empty',
  'mcp.title': 'MCP endpoint',
  'mcp.url': 'Address',
  'mcp.hint': 'MCP clients on the NAS connect here with the agent token as a Bearer Authorization header (the token is not shown here).',
};

const STORAGE_KEY = 'qav-fnos-agent.lang';
const dicts: Record<Lang, Record<Key, string>> = { zh, en };

function stored(): Lang {
  try {
    return localStorage.getItem(STORAGE_KEY) === 'en' ? 'en' : 'zh';
  } catch {
    return 'zh';
  }
}

let current: Lang = stored();

export function lang(): Lang {
  return current;
}

export function setLang(next: Lang): void {
  current = next;
  try {
    localStorage.setItem(STORAGE_KEY, next);
  } catch {
    // Private mode may refuse storage; the choice then lasts for this page only.
  }
}

export function t(key: Key, vars: Record<string, string | number> = {}): string {
  return dicts[current][key].replace(/\{(\w+)\}/g, (m, name: string) =>
    name in vars ? String(vars[name]) : m,
  );
}

export function locale(): string {
  return current === 'zh' ? 'zh-CN' : 'en';
}

// Static markup carries data-i18n keys so the shell follows the language too.
export function applyStatic(root: ParentNode = document): void {
  root.querySelectorAll<HTMLElement>('[data-i18n]').forEach((el) => {
    el.textContent = t(el.dataset.i18n as Key);
  });
  document.documentElement.lang = locale();
}
